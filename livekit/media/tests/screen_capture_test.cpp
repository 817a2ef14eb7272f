// Screen capture and encoding against a real X server (Xvfb) and real GStreamer: what is
// drawn on the screen comes out of a VP8 decoder at the expected size.
#include "media_error.h"
#include "microphone_stream.h"
#include "screen_stream.h"
#include "x11/x11_screens.h"

#include "input/testing/xvfb_server.h"
#include "start_and_wait.h"
#include "video_decoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorva::livekit::media {
namespace {

using namespace std::chrono_literals;

// Deleter that lets DisplayPtr close the X connection when the Painter holding it is destroyed.
struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

/// Draws on the root window of an Xvfb display (TrueColor, 0xRRGGBB pixels).
class Painter {
public:
    // Painter keeps its own X connection for its whole life; a display that cannot be opened
    // throws, so a test fails at construction instead of drawing through a null Display.
    explicit Painter(const QByteArray& display) : display_(XOpenDisplay(display.constData())) {
        if (!display_) {
            throw std::runtime_error("cannot open the test display");
        }
    }
    // Each call makes and frees its own graphics context, and the colour goes in as the raw pixel
    // value; XSync waits until the server has drawn the rectangle, so a capture started right
    // after sees it.
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        Display* d = display_.get();
        const GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, DefaultRootWindow(d), gc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XFreeGC(d, gc);
        XSync(d, False);
    }
    /// Four quadrants of `area`: red, green / blue, white.
    void quadrants(int x, int y, int w, int h) {
        // The left and top halves take w / 2 and h / 2 and the others take the remainder, so odd
        // sizes leave no gap: a width of 641 splits into 320 and 321.
        fill(x, y, w / 2, h / 2, 0xff0000);
        fill(x + w / 2, y, w - w / 2, h / 2, 0x00ff00);
        fill(x, y + h / 2, w / 2, h - h / 2, 0x0000ff);
        fill(x + w / 2, y + h / 2, w - w / 2, h - h / 2, 0xffffff);
    }
    /// Adds a RandR monitor (what a second physical screen looks like to clients).
    void addMonitor(const char* name, int x, int y, int w, int h, bool primary) {
        Display* d = display_.get();
        // The monitor is allocated with zero outputs, so listScreens reports no output names for
        // it and findScreen can match it only by its name.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 0);
        monitor->name = XInternAtom(d, name, False);
        monitor->x = x;
        monitor->y = y;
        monitor->width = w;
        monitor->height = h;
        monitor->mwidth = w / 4;
        monitor->mheight = h / 4;
        monitor->primary = primary ? True : False;
        monitor->automatic = False;
        // XSync makes the new monitor exist on the server before listScreens opens a connection of
        // its own to read it.
        XRRSetMonitor(d, DefaultRootWindow(d), monitor);
        XRRFreeMonitors(monitor);
        XSync(d, False);
    }

private:
    DisplayPtr display_;
};

// ScreenCapture::create() takes no display, so the process-wide DISPLAY is pointed at this server
// first; it stays set after the call returns.
std::unique_ptr<ScreenCapture> captureOf(const test::XvfbServer& server) {
    qputenv("DISPLAY", server.displayName());
    return ScreenCapture::create();
}

// fitWithin(1280 x 800, 1920 x 1080) scales by min(1, 1.5, 1.35) = 1, so the expected stream size
// is the screen's own.
TEST(ScreenCapture, TheWholeScreenComesOutAtItsOwnSizeWhenItFits) {
    const test::XvfbServer server(1280, 800);
    Painter painter(server.displayName());
    painter.quadrants(0, 0, 1280, 800);
    const std::vector<x11::X11Screen> screens = x11::listScreens(server.displayName());
    ASSERT_EQ(screens.size(), 1U);
    auto capture = captureOf(server);
    ScreenStream screen = createScreenStream(*capture, {.sourceId = screens.front().name});
    EXPECT_EQ(screen.sizePx, QSize(1280, 800));
    Decoder decoder(*screen.stream);
    startAndWait(*screen.stream);
    expectQuadrants(decoder, {1280, 800});
}

// fitWithin(2560 x 1600, 1920 x 1080) scales by min(1, 0.75, 0.675) = 0.675, giving 1728 x 1080;
// the decoded frames must have that size as well as the reported one.
TEST(ScreenCapture, ALargerScreenIsScaledDownToFit1920By1080) {
    const test::XvfbServer server(2560, 1600);
    Painter painter(server.displayName());
    painter.quadrants(0, 0, 2560, 1600);
    auto capture = captureOf(server);
    const std::vector<x11::X11Screen> screens = x11::listScreens(server.displayName());
    ScreenStream screen = createScreenStream(*capture, {.sourceId = screens.front().name});
    EXPECT_EQ(screen.sizePx, QSize(1728, 1080));
    Decoder decoder(*screen.stream);
    startAndWait(*screen.stream);
    expectQuadrants(decoder, {1728, 1080});
}

// The left monitor is solid blue and the right one holds the quadrants, so a stream of the wrong
// monitor would show blue where red is expected; RIGHT-1 is added second but is primary, so
// listScreens has to move it to the front.
TEST(ScreenCapture, EachMonitorIsItsOwnSourcePrimaryFirst) {
    const test::XvfbServer server(1280, 800);
    Painter painter(server.displayName());
    painter.addMonitor("LEFT-1", 0, 0, 640, 800, false);
    painter.addMonitor("RIGHT-1", 640, 0, 640, 800, true);
    painter.fill(0, 0, 640, 800, 0x0000ff);
    painter.quadrants(640, 0, 640, 800);

    const std::vector<x11::X11Screen> screens = x11::listScreens(server.displayName());
    QStringList names;
    for (const x11::X11Screen& screen : screens) {
        names.append(screen.name);
    }
    // Only the first two names are compared, so any further monitor the server lists does not fail
    // the check.
    EXPECT_EQ(names.mid(0, 2), (QStringList{QStringLiteral("RIGHT-1"), QStringLiteral("LEFT-1")}));
    ASSERT_TRUE(x11::findScreen(screens, QStringLiteral("RIGHT-1")));
    EXPECT_EQ(x11::findScreen(screens, QStringLiteral("RIGHT-1"))->areaPx, QRect(640, 0, 640, 800));
    // With several named screens findScreen's lone-unnamed-screen rule does not apply, so an
    // unknown name finds nothing.
    EXPECT_FALSE(x11::findScreen(screens, QStringLiteral("NOPE-9")));

    auto capture = captureOf(server);
    ScreenStream right = createScreenStream(*capture, {.sourceId = QStringLiteral("RIGHT-1")});
    EXPECT_EQ(right.sizePx, QSize(640, 800));
    Decoder decoder(*right.stream);
    startAndWait(*right.stream);
    expectQuadrants(decoder, {640, 800});
}

TEST(ScreenCapture, AnUnknownScreenIsAClearError) {
    const test::XvfbServer server(1280, 800);
    Painter painter(server.displayName());
    // The named monitor keeps listScreens from falling back to one unnamed screen, which
    // findScreen would return for any id, HDMI-7 included.
    painter.addMonitor("ONLY-1", 0, 0, 1280, 800, true);
    auto capture = captureOf(server);
    try {
        createScreenStream(*capture, {.sourceId = QStringLiteral("HDMI-7")});
        FAIL() << "no error";
    } catch (const MediaError& error) {
        // The message must contain the unknown id; createSource's MediaError quotes it.
        EXPECT_NE(std::string(error.what()).find("HDMI-7"), std::string::npos) << error.what();
    }
}

/// Counts the encoder's output frames, and those that are key frames.
struct EncodedFrames {
    // Written by countFrame on the streaming thread and read by the test thread, hence atomics for
    // the counters and a mutex for the timestamps.
    std::atomic<int> all{0};
    std::atomic<int> key{0};
    std::mutex mutex;
    std::vector<GstClockTime> timestamps;

    // Returns a copy taken under the lock, so the caller can scan it while the probe keeps
    // appending.
    std::vector<GstClockTime> seen() {
        const std::lock_guard lock(mutex);
        return timestamps;
    }
};

// Buffer probe on the encoder's source pad: records each buffer's PTS and counts it, and a buffer
// without the delta-unit flag counts as a key frame; GST_PAD_PROBE_OK lets the buffer pass on.
GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* frames = static_cast<EncodedFrames*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    {
        const std::lock_guard lock(frames->mutex);
        frames->timestamps.push_back(GST_BUFFER_PTS(buffer));
    }
    ++frames->all;
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        ++frames->key;
    }
    return GST_PAD_PROBE_OK;
}

// Polls ready() until it holds, or returns false once more than timeout has passed; between polls
// it runs Qt events for up to 20 ms and sleeps 20 ms, so coroutines and queued work on this thread
// make progress while the test waits.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

TEST(ScreenCapture, AStillScreenIsEncodedOnlyOnRefreshChangeOrKeyFrameRequest) {
    const test::XvfbServer server(640, 480);
    Painter painter(server.displayName());
    painter.fill(0, 0, 640, 480, 0xff0000);
    auto capture = captureOf(server);
    ScreenStream screen = createScreenStream(
        *capture, {.sourceId = x11::listScreens(server.displayName()).front().name,
                   .refresh = std::chrono::milliseconds(400)});
    EncodedFrames frames;
    // The probe goes on before the decoder is attached and the stream started, so the first
    // encoded buffer is already counted.
    const gst::GstElementPtr encoder = screen.stream->element("encoder");
    const gst::GstPadPtr out(gst_element_get_static_pad(encoder.get(), "src"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, &countFrame, &frames, nullptr);
    Decoder decoder(*screen.stream);
    startAndWait(*screen.stream);
    // Red decoded means at least one buffer passed the probe, so seen().back() below has an
    // element to read.
    ASSERT_TRUE(decoder.frameShowing(100, 100, pureRed, 10s)) << frames.all << " encoded";

    // About 30 frames are captured in a second of the stream's time; only the refreshes
    // (one each 400 ms) are encoded. Timestamps, not the wall clock, measure the second,
    // so a busy machine that captures fewer frames counts the same.
    const GstClockTime start = frames.seen().back();
    const GstClockTime end = start + GST_SECOND;
    ASSERT_TRUE(waitUntil([&] { return frames.seen().back() >= end; }, 10s))
        << "the still screen is not refreshed";
    const auto seen = frames.seen();
    const auto still = std::count_if(seen.begin(), seen.end(),
                                     [&](GstClockTime pts) { return pts > start && pts <= end; });
    EXPECT_GE(still, 1);
    EXPECT_LE(still, 5);

    const int keysBefore = frames.key;
    // keyframeRequester() returns a callable; calling it must make a key frame pass the probe
    // within 5 s.
    screen.stream->keyframeRequester()();
    EXPECT_TRUE(waitUntil([&] { return frames.key > keysBefore; }, 5s));

    painter.fill(0, 0, 640, 480, 0x00ff00);
    EXPECT_TRUE(decoder.frameShowing(100, 100, pureGreen, 5s));
}

TEST(Microphone, AnInjectedSourceFlowsAndAMissingDeviceIsAClearError) {
    // The source is a GStreamer launch description; audiotestsrc with is-live=true produces audio
    // without any device.
    auto working = createMicrophoneStream(QStringLiteral("audiotestsrc is-live=true"));
    startAndWait(*working);
    auto flowing = working->waitFlowing(10s);
    bool done = false;
    std::exception_ptr failure;
    // The test body is not a coroutine, so the flowing task is awaited inside an immediately
    // invoked coroutine that stores completion and any exception in done and failure; waitUntil
    // runs the events that resume it.
    [](QCoro::Task<> task, bool& done, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    }(std::move(flowing), done, failure);
    ASSERT_TRUE(waitUntil([&] { return done; }, 15s));
    EXPECT_FALSE(failure);

    // A PulseAudio server that is not there: no input device.
    auto missing =
        createMicrophoneStream(QStringLiteral("pulsesrc server=unix:/nonexistent/pulse"));
    // Creating a stream on a PulseAudio socket that does not exist succeeds; the failure has to
    // come from start, as a MediaError saying it refused to start.
    try {
        startAndWait(*missing);
        FAIL() << "started without a device";
    } catch (const MediaError& error) {
        EXPECT_NE(std::string(error.what()).find("refused to start"), std::string::npos)
            << error.what();
    }
    // An element name GStreamer does not know already fails at creation, before any start.
    EXPECT_THROW(createMicrophoneStream(QStringLiteral("no-such-element-here")), MediaError);
}

}  // namespace
}  // namespace quorva::livekit::media
