// Which kind of desktop session this program runs in on Linux.
#pragma once

namespace quorva::livekit::media {

/// True in a Wayland session: XDG_SESSION_TYPE says "wayland", or, where no session type
/// is set, there is a Wayland display and no X display.
bool isWaylandSession();

}  // namespace quorva::livekit::media
