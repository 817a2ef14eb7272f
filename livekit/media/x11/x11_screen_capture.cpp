// Screen capture on X11: ximagesrc (MIT-SHM) over the RandR monitor that the source id
// names.
#include "x11/x11_screen_capture.h"
#include "media_error.h"
#include "screen_capture.h"
#include "x11/x11_screens.h"

#include <QtGlobal>

namespace quorva::livekit::media {

namespace {

class X11ScreenCapture final : public ScreenCapture {
public:
    explicit X11ScreenCapture(QByteArray displayName) : displayName_(std::move(displayName)) {}

    std::vector<CaptureScreen> screens() override {
        std::vector<CaptureScreen> result;
        for (const x11::X11Screen& screen : x11::listScreens(displayName_)) {
            // A monitor is found by its name; a display without RandR has one unnamed
            // screen, which any id finds.
            const QString id = screen.name.isEmpty() ? QStringLiteral("default") : screen.name;
            result.push_back({id, id, screen.areaPx, screen.areaPx.size(), screen.primary});
        }
        return result;
    }

    ScreenSource createSource(const QString& sourceId, int framesPerSecond) override {
        const std::vector<x11::X11Screen> screens = x11::listScreens(displayName_);
        const x11::X11Screen* screen = x11::findScreen(screens, sourceId);
        if (!screen) {
            throw MediaError("no screen \"" + sourceId.toStdString() + "\" on the X display");
        }
        const QRect area = screen->areaPx;

        gst::GstElementPtr bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("screen-capture"))));
        GstElement* source = gst_element_factory_make("ximagesrc", nullptr);
        GstElement* rate = gst_element_factory_make("capsfilter", nullptr);
        if (!source || !rate) {
            if (source) {
                gst_object_unref(gst_object_ref_sink(source));
            }
            if (rate) {
                gst_object_unref(gst_object_ref_sink(rate));
            }
            throw MediaError("GStreamer's ximagesrc is not installed (gstreamer1.0-x)");
        }
        gst_bin_add_many(GST_BIN(bin.get()), source, rate, nullptr);
        if (!displayName_.isEmpty()) {
            g_object_set(source, "display-name", displayName_.constData(), nullptr);
        }
        // ximagesrc's end coordinates are inclusive.
        g_object_set(source, "startx", static_cast<guint>(area.x()), "starty",
                     static_cast<guint>(area.y()), "endx", static_cast<guint>(area.right()), "endy",
                     static_cast<guint>(area.bottom()), "use-damage", FALSE, "show-pointer", TRUE,
                     nullptr);
        const gst::GstCapsPtr caps(gst_caps_new_simple(
            "video/x-raw", "framerate", GST_TYPE_FRACTION, framesPerSecond, 1, nullptr));
        g_object_set(rate, "caps", caps.get(), nullptr);
        gst_element_link(source, rate);
        const gst::GstPadPtr pad(gst_element_get_static_pad(rate, "src"));
        gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));
        return {std::move(bin), area.width(), area.height()};
    }

private:
    QByteArray displayName_;
};

}  // namespace

std::unique_ptr<ScreenCapture> createX11ScreenCapture(QByteArray displayName) {
    return std::make_unique<X11ScreenCapture>(std::move(displayName));
}

}  // namespace quorva::livekit::media
