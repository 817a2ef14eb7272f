// Screen capture on X11: ximagesrc over the RandR monitors of one X display.
#pragma once

#include "screen_capture.h"

#include <QByteArray>

#include <memory>

namespace quorva::livekit::media {

/// The capture of the X display `displayName` (empty: $DISPLAY).
std::unique_ptr<ScreenCapture> createX11ScreenCapture(QByteArray displayName);

}  // namespace quorva::livekit::media
