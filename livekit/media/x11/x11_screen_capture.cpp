// Screen capture on X11: ximagesrc (MIT-SHM) over the RandR monitor that the source id
// names.
#include "x11/x11_screen_capture.h"
#include "capture_bin.h"
#include "media_error.h"
#include "screen_capture.h"
#include "x11/x11_screens.h"

#include <QtGlobal>

namespace quorva::livekit::media {

namespace {

// Each call lists the screens again over a new connection, so monitors added after the capture was
// created are found.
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

    // Finds the screen that sourceId names and builds an ximagesrc bin that grabs just its area at
    // framesPerSecond; an unknown id throws a MediaError quoting it.
    ScreenSource createSource(const QString& sourceId, int framesPerSecond) override {
        const std::vector<x11::X11Screen> screens = x11::listScreens(displayName_);
        const x11::X11Screen* screen = x11::findScreen(screens, sourceId);
        if (!screen) {
            throw MediaError("no screen \"" + sourceId.toStdString() + "\" on the X display");
        }
        const QRect area = screen->areaPx;

        const gst::GstCapsPtr caps(gst_caps_new_simple(
            "video/x-raw", "framerate", GST_TYPE_FRACTION, framesPerSecond, 1, nullptr));
        CaptureBin capture = makeCaptureBin(
            "ximagesrc", caps.get(), "GStreamer's ximagesrc is not installed (gstreamer1.0-x)");
        GstElement* source = capture.source;
        // Left unset for an empty name, which createX11ScreenCapture documents as $DISPLAY.
        if (!displayName_.isEmpty()) {
            g_object_set(source, "display-name", displayName_.constData(), nullptr);
        }
        // ximagesrc's end coordinates are inclusive.
        g_object_set(source, "startx", static_cast<guint>(area.x()), "starty",
                     static_cast<guint>(area.y()), "endx", static_cast<guint>(area.right()), "endy",
                     static_cast<guint>(area.bottom()), "use-damage", FALSE, "show-pointer", TRUE,
                     nullptr);
        // The size returned is the monitor's own, before any scaling to fit.
        return {std::move(capture.bin), area.width(), area.height()};
    }

private:
    QByteArray displayName_;
};

}  // namespace

std::unique_ptr<ScreenCapture> createX11ScreenCapture(QByteArray displayName) {
    return std::make_unique<X11ScreenCapture>(std::move(displayName));
}

}  // namespace quorva::livekit::media
