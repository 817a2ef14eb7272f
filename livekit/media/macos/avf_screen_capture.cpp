// Screen capture on macOS: avfvideosrc in screen mode (AVFoundation's screen input), over
// the CoreGraphics display that the source id names. Built on Apple platforms only.
#include "media_error.h"
#include "screen_capture.h"

#include <CoreGraphics/CoreGraphics.h>

#include <vector>

namespace quorva::livekit::media {

namespace {

/// The active displays, the main display first (the order avfvideosrc's device-index
/// counts screens in).
std::vector<CGDirectDisplayID> activeDisplays() {
    uint32_t count = 0;
    if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess || count == 0) {
        return {};
    }
    std::vector<CGDirectDisplayID> displays(count);
    CGGetActiveDisplayList(count, displays.data(), &count);
    displays.resize(count);
    return displays;
}

class AvfScreenCapture final : public ScreenCapture {
public:
    ScreenSource createSource(const QString& sourceId, int framesPerSecond) override {
        const std::vector<CGDirectDisplayID> displays = activeDisplays();
        // The id is a CoreGraphics display number; a single display is taken whatever the
        // enumeration called it.
        int index = -1;
        bool numeric = false;
        const uint id = sourceId.toUInt(&numeric);
        for (std::size_t i = 0; i < displays.size(); ++i) {
            if (numeric && displays[i] == id) {
                index = static_cast<int>(i);
            }
        }
        if (index < 0 && displays.size() == 1) {
            index = 0;
        }
        if (index < 0) {
            throw MediaError("no screen \"" + sourceId.toStdString() + "\" to capture");
        }
        const CGDirectDisplayID display = displays[static_cast<std::size_t>(index)];
        const int width = static_cast<int>(CGDisplayPixelsWide(display));
        const int height = static_cast<int>(CGDisplayPixelsHigh(display));

        GError* raw = nullptr;
        const QString description =
            QStringLiteral(
                "avfvideosrc capture-screen=true capture-screen-cursor=true "
                "device-index=%1 ! video/x-raw,framerate=%2/1")
                .arg(index)
                .arg(framesPerSecond);
        GstElement* bin =
            gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &raw);
        const gst::GErrorPtr error(raw);
        if (!bin || error) {
            if (bin) {
                gst_object_unref(gst_object_ref_sink(bin));
            }
            throw MediaError("screen capture cannot start: " +
                             std::string(error ? error->message : "avfvideosrc is missing"));
        }
        return {gst::GstElementPtr(GST_ELEMENT(gst_object_ref_sink(bin))), width, height};
    }
};

}  // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::create() {
    return std::make_unique<AvfScreenCapture>();
}

}  // namespace quorva::livekit::media
