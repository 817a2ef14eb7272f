// Screen capture as a GStreamer source: the platform seam of the screen-share track.
// One implementation per OS (x11/, macos/); the build picks it, callers never ask which.
#pragma once

#include "gst_handles.h"

#include <QString>

#include <memory>

namespace quorva::livekit::media {

/// A source element that produces raw video of one whole screen, not yet in a pipeline,
/// and the screen's size in pixels (the size of the frames it produces).
struct ScreenSource {
    gst::GstElementPtr element;
    int widthPx = 0;
    int heightPx = 0;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    /// Captures the screen `sourceId` (an id the platform's screen enumeration hands out)
    /// at `framesPerSecond`. Throws MediaError when no screen has that id or the system's
    /// capture cannot start. Thread: any.
    virtual ScreenSource createSource(const QString& sourceId, int framesPerSecond) = 0;

    /// The capture of this platform: X11 (the display in $DISPLAY) on Linux,
    /// ScreenCaptureKit/AVFoundation on macOS.
    static std::unique_ptr<ScreenCapture> create();
};

}  // namespace quorva::livekit::media
