// Screen capture through the desktop portal and PipeWire: the capture of Wayland desktops.
#pragma once

#include "portal/restore_token_store.h"
#include "screen_capture.h"

#include <memory>

namespace quorva::livekit::media::portal {

/// Listing the screens starts a cast: the portal's dialog lets the person pick the monitor
/// (or, with the token a former cast left in `tokens`, picks it again unasked), and the
/// listed screen is that monitor. createSource then captures it through the same cast.
std::unique_ptr<ScreenCapture> createPortalScreenCapture(
    RestoreTokenStore tokens = RestoreTokenStore());

}  // namespace quorva::livekit::media::portal
