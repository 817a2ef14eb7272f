// The size rule and the unchanged-frame gate, on made-up frames.
#include "frame_gate.h"
#include "video_fit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorva::livekit::media {
namespace {

TEST(FitWithin, ScalesDownKeepingTheAspectRatioWithEvenSides) {
    struct Case {
        QSize source;
        QSize expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {1920, 1080}},  // fits exactly
        {{1280, 800}, {1280, 800}},    // smaller: never scaled up
        {{2560, 1440}, {1920, 1080}},  // same shape, larger
        {{3840, 1600}, {1920, 800}},   // wider: width bounds it
        {{1440, 2560}, {606, 1080}},   // portrait: height bounds it (607.5 -> even)
        {{2880, 1800}, {1728, 1080}},  // 16:10 Retina
        {{1367, 769}, {1366, 768}},    // odd sides become even
        {{0, 0}, {2, 2}},              // nothing to show
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitWithin(c.source, {1920, 1080}), c.expected)
            << c.source.width() << "x" << c.source.height();
    }
}

gst::GstBufferPtr frame(char fill, GstClockTime ptsMs) {
    gst::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, 64, nullptr));
    gst_buffer_memset(buffer.get(), 0, static_cast<guint8>(fill), 64);
    GST_BUFFER_PTS(buffer.get()) = ptsMs * GST_MSECOND;
    return buffer;
}

TEST(FrameGate, PassesChangesKeyFrameRequestsAndARefreshOfAStillScreen) {
    FrameGate gate(std::chrono::milliseconds(1000));
    struct Step {
        char fill;
        GstClockTime ptsMs;
        bool askKeyFrame;
        bool passes;
        const char* why;
    };
    const Step steps[] = {
        {'a', 0, false, true, "the first frame"},
        {'a', 33, false, false, "unchanged"},
        {'a', 66, false, false, "still unchanged"},
        {'b', 100, false, true, "changed"},
        {'b', 133, true, true, "a key frame was asked for"},
        {'b', 166, false, false, "the request is used up"},
        {'b', 1132, false, false, "just under the refresh"},
        {'b', 1133, false, true, "the refresh is due"},
        {'b', 1166, false, false, "unchanged after the refresh"},
        {'a', 1200, false, true, "changed back"},
        {'a', 500, false, true, "time went backwards (a new segment)"},
    };
    for (const Step& step : steps) {
        if (step.askKeyFrame) {
            gate.passNext();
        }
        const gst::GstBufferPtr buffer = frame(step.fill, step.ptsMs);
        EXPECT_EQ(gate.admit(buffer.get()), step.passes) << step.why;
    }
}

TEST(FrameGate, FramesOfAnotherSizeAlwaysPass) {
    FrameGate gate(std::chrono::milliseconds(1000));
    EXPECT_TRUE(gate.admit(frame('a', 0).get()));
    gst::GstBufferPtr smaller(gst_buffer_new_allocate(nullptr, 32, nullptr));
    gst_buffer_memset(smaller.get(), 0, 'a', 32);
    GST_BUFFER_PTS(smaller.get()) = 10 * GST_MSECOND;
    EXPECT_TRUE(gate.admit(smaller.get()));
}

}  // namespace
}  // namespace quorva::livekit::media

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
