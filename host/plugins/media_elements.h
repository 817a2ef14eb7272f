// The media elements a session needs that this system lacks.
#pragma once

#include <QStringList>

namespace quorva::host {

/// One line per missing GStreamer element, naming it and the Debian package that provides
/// it, such as "webrtcbin (gstreamer1.0-plugins-bad)"; the same in every language. Empty
/// when everything is there or the build has no room client.
QStringList missingMediaElements();

}  // namespace quorva::host
