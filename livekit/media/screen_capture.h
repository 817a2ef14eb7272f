// Screen capture as a GStreamer source: the platform seam of the screen-share track.
// One implementation per system (x11/, portal/, macos/); the build and, on Linux, the
// session type pick it; callers never ask which.
#pragma once

#include "gst_handles.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

namespace quorva::livekit::media {

/// A source element that produces raw video of one whole screen, not yet in a pipeline,
/// and the screen's size in pixels (the size of the frames it produces).
struct ScreenSource {
    gst::GstElementPtr element;
    int widthPx = 0;
    int heightPx = 0;
};

/// A screen that can be captured, as the capture itself names and places it.
struct CaptureScreen {
    QString id;      ///< what createSource takes
    QString name;    ///< for people
    QRect geometry;  ///< its place on the desktop (X11 pixels, macOS points)
    QSize sizePx;    ///< its size in physical pixels
    bool primary = false;
    bool operator==(const CaptureScreen&) const = default;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    /// The screens this capture can capture, the primary (main) one first. Empty when there
    /// is none, or when the system does not allow this process to record the screen.
    /// Throws MediaError when the display system cannot be reached. Thread: any.
    virtual std::vector<CaptureScreen> screens() = 0;
    /// Captures the screen `sourceId` (an id of screens()) at `framesPerSecond`. Throws
    /// MediaError when no screen has that id or the system's capture cannot start.
    /// Thread: any.
    virtual ScreenSource createSource(const QString& sourceId, int framesPerSecond) = 0;

    /// The capture of this platform: on Linux the desktop portal (PipeWire) in a Wayland
    /// session and X11 (the display in $DISPLAY) otherwise;
    /// ScreenCaptureKit/AVFoundation on macOS.
    static std::unique_ptr<ScreenCapture> create();
};

}  // namespace quorva::livekit::media
