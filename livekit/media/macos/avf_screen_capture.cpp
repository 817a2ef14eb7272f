// Screen capture on macOS: avfvideosrc in screen mode (AVFoundation's screen input), over
// the display that the source id names. Built on Apple platforms only.
#include "macos/mac_displays.h"
#include "media_error.h"
#include "screen_capture.h"

#include <algorithm>

namespace quorva::livekit::media {

namespace {

class AvfScreenCapture final : public ScreenCapture {
public:
    std::vector<CaptureScreen> screens() override { return displays_.screens(); }

    ScreenSource createSource(const QString& sourceId, int framesPerSecond) override {
        // This is checked first because, without the permission, screens() is empty and the lookup
        // below would wrongly report a missing screen.
        if (!displays_.captureAllowed()) {
            throw MediaError("screen recording is not allowed for this application");
        }
        const std::vector<CaptureScreen> all = displays_.screens();
        const auto screen = std::find_if(all.begin(), all.end(),
                                         [&](const CaptureScreen& s) { return s.id == sourceId; });
        // avfvideosrc counts screens in the order of the system's active display list.
        const std::optional<int> index = displays_.indexOf(sourceId);
        // The listed screen supplies the pixel size and the index supplies the device number; if
        // either is missing, the id is stale or is not a display number.
        if (screen == all.end() || !index) {
            throw MediaError("no screen \"" + sourceId.toStdString() + "\" to capture");
        }

        GError* raw = nullptr;
        const QString description =
            QStringLiteral(
                "avfvideosrc capture-screen=true capture-screen-cursor=true "
                "device-index=%1 ! video/x-raw,framerate=%2/1")
                .arg(*index)
                .arg(framesPerSecond);
        // Passing TRUE ghosts the free src pad of the caps stage onto the bin, so the caller can
        // link the bin onward.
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
        // The parsed bin is floating, so sinking it gives the returned handle the only reference.
        // Width and height are in pixels, not the points used by the screen's geometry.
        return {gst::GstElementPtr(GST_ELEMENT(gst_object_ref_sink(bin))), screen->sizePx.width(),
                screen->sizePx.height()};
    }

private:
    MacDisplays displays_;
};

}  // namespace

// The capture creates its own CoreGraphics binding, which throws when the framework cannot be
// loaded.
std::unique_ptr<ScreenCapture> ScreenCapture::create() {
    return std::make_unique<AvfScreenCapture>();
}

}  // namespace quorva::livekit::media
