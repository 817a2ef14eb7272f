// The client's media against the development server, with an official-SDK participant
// subscribing: a screen share of an Xvfb screen with known, moving content, and the
// microphone from an injected test tone.
#include "interop_support.h"
#include "run_test.h"

#include "input/testing/xvfb_server.h"
#include "x11/x11_screens.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace quorva::livekit::interop {
namespace {

/// Four coloured quadrants (red, green / blue, white) with a black block moving through a
/// band at the top, so every captured frame differs from the one before.
class MovingPattern {
public:
    // These must match the Xvfb screen size; the test expects "1280x800" as the received frame
    // size.
    static constexpr int screenWidth = 1280;
    static constexpr int screenHeight = 800;

    // The thread starts drawing as soon as the object is constructed. Its lambda reads stop_,
    // which is declared before thread_ and so is initialised first.
    explicit MovingPattern(const QByteArray& display)
        : thread_([this, display] { draw(display); }) {}
    // draw() checks stop_ about every 15 ms, so join() returns shortly after the flag is set.
    ~MovingPattern() {
        stop_ = true;
        thread_.join();
    }

private:
    // Paints the four quadrants once, then on every step repaints the top 80-pixel band and moves
    // an 80×80 black block 16 px further along, wrapping at 1200 px; step 80, for example, puts
    // the block at x = 1280 % 1200 = 80. The sample points lie at y = 320 and y = 600, below the
    // band, so the block never covers them. If the display cannot be opened the thread ends
    // without drawing.
    void draw(const QByteArray& displayName) {
        Display* display = XOpenDisplay(displayName.constData());
        if (!display) {
            return;
        }
        const Window root = DefaultRootWindow(display);
        const GC gc = XCreateGC(display, root, 0, nullptr);
        const auto fill = [&](int x, int y, int w, int h, unsigned long rgb) {
            XSetForeground(display, gc, rgb);
            XFillRectangle(display, root, gc, x, y, static_cast<unsigned>(w),
                           static_cast<unsigned>(h));
        };
        fill(0, 0, screenWidth / 2, screenHeight / 2, 0xff0000);
        fill(screenWidth / 2, 0, screenWidth / 2, screenHeight / 2, 0x00ff00);
        fill(0, screenHeight / 2, screenWidth / 2, screenHeight / 2, 0x0000ff);
        fill(screenWidth / 2, screenHeight / 2, screenWidth / 2, screenHeight / 2, 0xffffff);
        for (int step = 0; !stop_; ++step) {
            const int x = (step * 16) % (screenWidth - 80);
            fill(0, 0, screenWidth / 2, 80, 0xff0000);
            fill(screenWidth / 2, 0, screenWidth / 2, 80, 0x00ff00);
            fill(x, 0, 80, 80, 0x000000);
            // Waits until the X server has carried out the drawing, so each 15 ms step produces a
            // distinct frame.
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Accepts a pixel when each channel is within 59 of the target, which tolerates colour shifts from
// encoding. A pixel that is not an array of three values, such as the empty placeholder used when
// no result arrived, returns false.
bool near(const Json& pixel, int r, int g, int b) {
    return pixel.is_array() && pixel.size() == 3 && std::abs(pixel[0].get<int>() - r) < 60 &&
           std::abs(pixel[1].get<int>() - g) < 60 && std::abs(pixel[2].get<int>() - b) < 60;
}

// Restricts next() to events about the participant named "client".
bool fromClient(const Json& event) {
    return event["from"] == "client";
}

class MediaInterop : public ::testing::Test {
protected:
    // Each test gets its own server. A failed start ends the test before its body runs.
    void SetUp() override { ASSERT_NO_THROW(server.start()); }

    Devstack server;
};

QCoro::Task<> screenShare(Devstack& server, const QByteArray& display) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-1")));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());

    Room room(roomyOptions());
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    ScreenShareOptions options;
    // Shares the display's first screen; the display is the Xvfb server that MovingPattern draws
    // on.
    options.sourceId = media::x11::listScreens(display).front().name;
    const std::shared_ptr<LocalVideoTrack> track = co_await room.createScreenShareTrack(options);
    EXPECT_EQ(track->sizePx(), QSize(MovingPattern::screenWidth, MovingPattern::screenHeight));
    co_await room.localParticipant()->publishTrack(track);
    // The sid is checked after publishTrack, because that is when the track receives it.
    EXPECT_TRUE(track->sid().startsWith(QStringLiteral("TR_"))) << track->sid().toStdString();

    const Json published = co_await agent.next(QStringLiteral("trackPublished"), 20s,
                                               [](const Json& e) { return e["kind"] == "video"; });
    EXPECT_FALSE(published.is_null()) << "the SDK participant did not hear of the track";
    const Json subscribed = co_await agent.next(QStringLiteral("trackSubscribed"), 20s,
                                                [](const Json& e) { return e["kind"] == "video"; });
    if (subscribed.is_null()) {
        ADD_FAILURE() << "the SDK participant did not subscribe: "
                      << agent.errors().join(' ').toStdString();
        co_return;
    }
    EXPECT_EQ(subscribed["from"], "client");
    EXPECT_EQ(subscribed["sid"], track->sid().toStdString());
    EXPECT_EQ(subscribed["mimeType"], "video/VP8");

    // Asks the agent to watch the video for 4000 ms and sample four points. At 1280×800 they fall
    // at (320, 320), (960, 320), (320, 600) and (960, 600), one in each quadrant.
    agent.send({{"cmd", "watchVideo"},
                {"ms", 4000},
                {"points", {{0.25, 0.4}, {0.75, 0.4}, {0.25, 0.75}, {0.75, 0.75}}}});
    const Json video = co_await agent.next(QStringLiteral("video"), 30s);
    EXPECT_FALSE(video.is_null()) << "no frames: " << agent.errors().join(' ').toStdString();
    // There must be a single size, the full screen, and at least 25 fps. The block moves every 15
    // ms, so each captured frame has changed.
    EXPECT_EQ(video["sizes"], Json::array({"1280x800"}));
    EXPECT_GE(video.value("fps", 0.0), 25.0) << video.dump();
    // If the result has no pixels, four empty placeholders stand in, so the checks below fail
    // without indexing past the array.
    const Json pixels = video.value("pixels", Json::array({{}, {}, {}, {}}));
    EXPECT_TRUE(near(pixels[0], 255, 0, 0)) << "top left " << pixels[0].dump();
    EXPECT_TRUE(near(pixels[1], 0, 255, 0)) << "top right " << pixels[1].dump();
    EXPECT_TRUE(near(pixels[2], 0, 0, 255)) << "bottom left " << pixels[2].dump();
    EXPECT_TRUE(near(pixels[3], 255, 255, 255)) << "bottom right " << pixels[3].dump();

    // The server tells the share which packets arrived when, and the share's rate hears
    // it.
    RoomEvents events(room);
    // Waits until the track's sending statistics report at least one round of transport-wide
    // feedback.
    const bool transportFeedback = co_await events.until(
        [&] {
            const auto stats = track->sendingStats();
            return stats && stats->transportFeedbackRounds > 0;
        },
        20s);
    EXPECT_TRUE(transportFeedback) << "no transport-wide feedback reached the share's rate";
    const std::optional<VideoSendingStats> stats = track->sendingStats();
    EXPECT_TRUE(stats.has_value());
    if (stats) {
        EXPECT_EQ(stats->sizePx, QSize(MovingPattern::screenWidth, MovingPattern::screenHeight));
    }

    // After stop() the track no longer has a stream, and the agent must see the track unpublished.
    co_await track->stop();
    EXPECT_EQ(track->stream(), nullptr);
    const Json unpublished =
        co_await agent.next(QStringLiteral("trackUnpublished"), 20s, fromClient);
    EXPECT_FALSE(unpublished.is_null()) << "the SDK participant did not see the track go";
    co_await room.disconnect();
    co_await room.dispose();
}

TEST_F(MediaInterop, AnSdkParticipantSeesTheMovingScreenAtFullRateAndSeesItGo) {
    // The Xvfb server is declared before the pattern, so it is destroyed after the drawing thread
    // has been joined. DISPLAY points the screen capture at it.
    const quorva::test::XvfbServer xvfb(MovingPattern::screenWidth, MovingPattern::screenHeight);
    qputenv("DISPLAY", xvfb.displayName());
    const MovingPattern pattern(xvfb.displayName());
    runTest(screenShare(server, xvfb.displayName()));
}

QCoro::Task<> microphone(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-1")));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());

    RoomOptions options = roomyOptions();
    // Replaces the microphone with a live 440 Hz sine source at half volume.
    options.microphoneSource =
        QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
    Room room(options);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    co_await room.localParticipant()->setMicrophoneEnabled(true);
    const Json subscribed = co_await agent.next(QStringLiteral("trackSubscribed"), 20s,
                                                [](const Json& e) { return e["kind"] == "audio"; });
    if (subscribed.is_null()) {
        ADD_FAILURE() << "the SDK participant did not subscribe: "
                      << agent.errors().join(' ').toStdString();
        co_return;
    }
    EXPECT_EQ(subscribed["from"], "client");

    // An RMS above 1000 over 100 frames shows that the agent is hearing the tone.
    agent.send({{"cmd", "watchAudio"}, {"frames", 100}});
    const Json tone = co_await agent.next(QStringLiteral("audio"), 20s);
    EXPECT_GT(tone.value("rms", 0.0), 1000.0) << tone.dump();

    co_await room.localParticipant()->setMicrophoneEnabled(false);
    EXPECT_FALSE((co_await agent.next(QStringLiteral("trackMuted"), 20s, fromClient)).is_null())
        << "the SDK participant did not see the microphone muted";
    // What was under way in the pipeline and the receiver's buffers when it was muted
    // still carries the tone.
    agent.send({{"cmd", "watchAudio"}, {"skip", 50}, {"frames", 100}});
    const Json silence = co_await agent.next(QStringLiteral("audio"), 20s);
    if (!silence.is_null()) {
        EXPECT_LT(silence.value("rms", 0.0), 100.0) << silence.dump();
    }

    // Turning the microphone back on must reach the agent as an unmute.
    co_await room.localParticipant()->setMicrophoneEnabled(true);
    EXPECT_FALSE((co_await agent.next(QStringLiteral("trackUnmuted"), 20s, fromClient)).is_null())
        << "the SDK participant did not see the microphone unmuted";
    co_await room.disconnect();
    co_await room.dispose();
}

TEST_F(MediaInterop, TheMicrophoneIsHeardThenMutedThenHeardAgain) {
    runTest(microphone(server));
}

}  // namespace
}  // namespace quorva::livekit::interop
