// The size rule, the unchanged-frame gate on made-up frames, and the sending-rate
// controller on made-up feedback.
#include "bitrate_controller.h"
#include "frame_gate.h"
#include "video_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quorva::livekit::media {
namespace {

// Worked example for the portrait case: 2560 high into 1080 scales by 0.421875, so 1440 wide
// becomes 607.5 and is taken down to the even 606; 3840x1600 scales by 0.5 to 1920x800, and 0x0
// comes out as the smallest even size, 2x2.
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

// Every byte of the 64-byte frame is `fill`, so two frames with the same fill are identical to the
// gate; the time is given in ms and stored in GStreamer's nanoseconds.
gst::GstBufferPtr frame(char fill, GstClockTime ptsMs) {
    gst::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, 64, nullptr));
    gst_buffer_memset(buffer.get(), 0, static_cast<guint8>(fill), 64);
    GST_BUFFER_PTS(buffer.get()) = ptsMs * GST_MSECOND;
    return buffer;
}

/// A frame offered to a FrameGate, and whether it should pass.
struct Step {
    char fill;
    GstClockTime ptsMs;
    // When set, passNext() is called just before this frame is admitted.
    bool askKeyFrame;  // a key frame is asked for just before it
    bool passes;
    const char* why;
};

// Takes the array by reference so its length N is known; each failure is labelled with the step's
// `why`.
template <std::size_t N>
void admitEach(FrameGate& gate, const Step (&steps)[N]) {
    for (const Step& step : steps) {
        if (step.askKeyFrame) {
            gate.passNext();
        }
        EXPECT_EQ(gate.admit(frame(step.fill, step.ptsMs).get()), step.passes) << step.why;
    }
}

// The refresh counts from the last frame that passed, not the last change: the key frame at 133
// passed, so 1132 is 999 ms later and held while 1133 is 1000 ms later and passes; a time earlier
// than the last one (500 after 1200) passes.
TEST(FrameGate, PassesChangesKeyFrameRequestsAndARefreshOfAStillScreen) {
    FrameGate gate(std::chrono::milliseconds(1000));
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
    admitEach(gate, steps);
}

// A 32-byte frame of the same fill passes because its size differs from the 64-byte one before it.
TEST(FrameGate, FramesOfAnotherSizeAlwaysPass) {
    FrameGate gate(std::chrono::milliseconds(1000));
    EXPECT_TRUE(gate.admit(frame('a', 0).get()));
    gst::GstBufferPtr smaller(gst_buffer_new_allocate(nullptr, 32, nullptr));
    gst_buffer_memset(smaller.get(), 0, 'a', 32);
    GST_BUFFER_PTS(smaller.get()) = 10 * GST_MSECOND;
    EXPECT_TRUE(gate.admit(smaller.get()));
}

// At 10 fps a change must come 100 ms after the last passed frame: 'c' at 100 passes because it
// differs from 'a', the last one that went on, though it equals the frame before it; the key frame
// at 166 passes inside the cap, and 'e' waits until 266, 100 ms after it.
TEST(FrameGate, ACappedFrameRateHoldsChangesButNotKeyFramesOrTheLastChange) {
    FrameGate gate(std::chrono::milliseconds(1000));
    gate.setMaxFramesPerSecond(10);  // one changed frame per 100 ms
    const Step steps[] = {
        {'a', 0, false, true, "the first frame"},
        {'b', 33, false, false, "changed, but too soon"},
        {'c', 66, false, false, "changed again, still too soon"},
        {'c', 100, false, true, "differs from the last frame that went on"},
        {'c', 133, false, false, "unchanged"},
        {'d', 166, true, true, "a key frame was asked for"},
        {'e', 200, false, false, "too soon after the key frame"},
        {'e', 266, false, true, "the cap has passed"},
    };
    admitEach(gate, steps);
    gate.setMaxFramesPerSecond(0);
    // Only 4 ms after the last passed frame, so this passes only because a cap of 0 means no cap.
    EXPECT_TRUE(gate.admit(frame('f', 270).get())) << "the cap is lifted";
}

using std::chrono::milliseconds;

/// Feeds the same feedback every 500 ms for `duration`; returns the last target.
int feedFor(BitrateController& controller, milliseconds& now, milliseconds duration,
            PathFeedback feedback) {
    // Starts from the current target, so a duration of zero returns it without an update.
    int target = controller.targetBps();
    // `now` is advanced through the reference, so each phase continues the timeline of the one
    // before; a 500 ms duration is exactly one update.
    for (const milliseconds end = now + duration; now < end;) {
        now += milliseconds(500);
        feedback.at = now;
        target = controller.update(feedback);
    }
    return target;
}

// Feedback as from receiver reports only: loss and round trip, with no transport-wide fields set.
PathFeedback reports(double loss, int roundTripMs) {
    PathFeedback feedback;
    feedback.lossFraction = loss;
    feedback.roundTrip = milliseconds(roundTripMs);
    return feedback;
}

// The round trip is fixed at 40 ms and the sent rate equals the received rate unless sent()
// overrides it.
PathFeedback transport(int receivedBps, int gradientUs, double loss = 0) {
    PathFeedback feedback = reports(loss, 40);
    feedback.receivedBps = receivedBps;
    feedback.sentBps = receivedBps;
    feedback.transportLossFraction = loss;
    feedback.delayGradient = std::chrono::microseconds(gradientUs);
    return feedback;
}

// Lets a case send more than arrived, as in the case where 4,000,000 is sent and 200,000 arrives.
PathFeedback sent(int sentBps, PathFeedback feedback) {
    feedback.sentBps = sentBps;
    return feedback;
}

// Worked examples: a clear path from 1,000,000 for 5 s grows by 1.08^5, about 1,469,000; loss of
// 0.2 cuts by half of it, 2,000,000 times 0.9 is 1,800,000; the bounds are 150,000 and 5,000,000.
TEST(BitrateController, FollowsLossAndDelayWithinItsBounds) {
    struct Phase {
        PathFeedback feedback;
        milliseconds duration;
        int atLeastBps;
        int atMostBps;
    };
    struct Case {
        const char* what;
        int startBps;
        std::vector<Phase> phases;
    };
    const Case cases[] = {
        {"a clear path grows 8 % a second up to the ceiling",
         1'000'000,
         {{reports(0, 40), milliseconds(5'000), 1'400'000, 1'500'000},
          {reports(0, 40), milliseconds(60'000), 5'000'000, 5'000'000}}},
        {"heavy loss halves the rate by half the loss, down to the floor",
         2'000'000,
         {{reports(0.2, 40), milliseconds(500), 1'800'000, 1'800'000},
          {reports(0.5, 40), milliseconds(30'000), 150'000, 150'000}}},
        {"light loss holds the rate",
         2'000'000,
         {{reports(0.05, 40), milliseconds(10'000), 2'000'000, 2'000'000}}},
        {"a growing round trip (a queue) cuts to 85 %, then holds before growing again",
         2'000'000,
         {{reports(0, 40), milliseconds(500), 2'000'000, 2'100'000},
          {reports(0, 200), milliseconds(500), 2'100'000, 2'200'000},
          {reports(0, 200), milliseconds(500), 1'800'000, 1'900'000},
          {reports(0, 40), milliseconds(1'500), 1'800'000, 1'900'000},
          {reports(0, 40), milliseconds(5'000), 2'000'000, 2'800'000}}},
        {"late round trips apart are a busy machine, not a queue",
         2'000'000,
         {{reports(0, 40), milliseconds(500), 2'000'000, 2'100'000},
          {reports(0, 300), milliseconds(500), 2'100'000, 2'200'000},
          {reports(0, 40), milliseconds(500), 2'200'000, 2'300'000},
          {reports(0, 300), milliseconds(500), 2'300'000, 2'400'000}}},
        {"the smallest round trip is the path's own: a long path is no queue",
         2'000'000,
         {{reports(0, 300), milliseconds(5'000), 2'800'000, 3'000'000}}},
        {"a lasting transport-wide gradient holds, then cuts to 85 % of what arrived",
         3'000'000,
         {{transport(2'000'000, 3'000), milliseconds(1'000), 3'000'000, 3'000'000},
          {transport(2'000'000, 3'000), milliseconds(500), 1'700'000, 1'700'000},
          {transport(1'700'000, 100), milliseconds(1'000), 1'700'000, 1'700'000}}},
        {"overuse before a received rate is measured cuts from the target, not to the floor",
         2'000'000,
         {{transport(0, 3'000), milliseconds(1'500), 1'700'000, 1'700'000}}},
        {"overuse at most halves the target in a round",
         4'000'000,
         {{transport(2'000'000, 3'000), milliseconds(1'000), 4'000'000, 4'000'000},
          {sent(4'000'000, transport(200'000, 3'000)), milliseconds(500), 2'000'000, 2'000'000}}},
        {"a sender far below its target (a still screen) is not judged by the gradient",
         2'000'000,
         {{transport(300'000, 3'000), milliseconds(5'000), 2'800'000, 3'000'000}}},
        {"a gradient swinging either way is a busy machine, not overuse",
         2'000'000,
         {{transport(1'500'000, 3'000), milliseconds(500), 2'000'000, 2'000'000},
          {transport(1'500'000, -3'000), milliseconds(500), 2'000'000, 2'100'000},
          {transport(1'500'000, 3'000), milliseconds(1'000), 2'000'000, 2'100'000},
          {transport(1'500'000, -3'000), milliseconds(500), 2'000'000, 2'200'000}}},
        {"a small delay gradient is noise, not overuse",
         2'000'000,
         {{transport(2'000'000, 200), milliseconds(5'000), 2'800'000, 3'000'000}}},
        {"transport-wide loss counts as loss",
         2'000'000,
         {{transport(2'000'000, 0, 0.3), milliseconds(500), 1'700'000, 1'700'000}}},
        {"a start beyond the bounds is clamped",
         9'000'000,
         {{reports(0.04, 40), milliseconds(500), 5'000'000, 5'000'000}}},
    };
    for (const Case& c : cases) {
        BitrateController controller(c.startBps);
        milliseconds now(0);
        // The first update carries the phase's round trip and rates but no loss and no gradient,
        // at time 0, so the controller has a starting point before any reaction is judged.
        controller.update([&] {
            PathFeedback first = c.phases.front().feedback;
            first.lossFraction = 0;
            first.transportLossFraction.reset();
            first.delayGradient.reset();
            first.at = now;
            return first;
        }());
        int phaseIndex = 0;
        for (const Phase& phase : c.phases) {
            const int target = feedFor(controller, now, phase.duration, phase.feedback);
            EXPECT_GE(target, phase.atLeastBps) << c.what << ", phase " << phaseIndex;
            EXPECT_LE(target, phase.atMostBps) << c.what << ", phase " << phaseIndex;
            ++phaseIndex;
        }
    }
}

// A 60 s gap with a clear path grows as if only 2 s had passed: 1,000,000 times 1.08^2 is
// 1,166,400, under the 1,170,000 limit.
TEST(BitrateController, ALongGapGrowsNoMoreThanTwoSeconds) {
    BitrateController controller(1'000'000);
    controller.update(reports(0, 40));
    PathFeedback later = reports(0, 40);
    later.at = milliseconds(60'000);
    EXPECT_LE(controller.update(later), 1'170'000);  // 1.08^2
}

// In these cases the first value is the highest sequence number and the second the cumulative loss
// count; the wrap case spans 0xfffffff0 to 0x10, 32 packets, with 8 more lost, giving 0.25.
TEST(LossBetween, CountsOnlyTheIntervalBetweenTwoReports) {
    struct Case {
        ReceiverReport earlier;
        ReceiverReport later;
        std::optional<double> expected;
        const char* what;
    };
    const Case cases[] = {
        {{1'000, 300}, {1'100, 305}, 0.05, "a late start's losses are not the interval's"},
        {{1'000, 0}, {1'200, 0}, 0.0, "nothing lost"},
        {{1'000, 10}, {1'100, 8}, 0.0, "duplicates lower the count"},
        {{1'000, 0}, {1'010, 50}, 1.0, "never more than everything"},
        {{0xffff'fff0U, 0}, {0x10U, 8}, 0.25, "the sequence wraps"},
        {{1'000, 0}, {1'000, 0}, std::nullopt, "no newer packets"},
        {{1'000, 0}, {900, 0}, std::nullopt, "the receiver started over"},
        {{1'000, -3}, {1'100, 2}, 0.05, "a negative count (duplicates) to losses"},
    };
    for (const Case& c : cases) {
        // No value means the interval cannot be judged: no newer packets, or a sequence that went
        // back.
        const std::optional<double> loss = lossBetween(c.earlier, c.later);
        ASSERT_EQ(loss.has_value(), c.expected.has_value()) << c.what;
        if (loss) {
            EXPECT_DOUBLE_EQ(*loss, *c.expected) << c.what;
        }
    }
}

// From the cases, at 30 fps: 600,000 and up keeps 30, down to 450,000 gives 15, down to 300,000
// gives 10, and below that the size is reduced too; rates are first clamped to 150,000..5,000,000.
TEST(EncodingFor, LowersTheFrameRateBelow600kbitsThenTheSizeBelow300) {
    struct Case {
        int bps;
        int fullFps;
        EncodingLevel expected;
    };
    const Case cases[] = {
        {5'000'000, 30, {5'000'000, 30, false}},
        {600'000, 30, {600'000, 30, false}},
        {599'999, 30, {599'999, 15, false}},
        {450'000, 30, {450'000, 15, false}},
        {449'999, 30, {449'999, 10, false}},
        {300'000, 30, {300'000, 10, false}},
        {299'999, 30, {299'999, 10, true}},
        {150'000, 30, {150'000, 10, true}},
        {9'000'000, 30, {5'000'000, 30, false}},  // clamped to the controller's bounds
        {10, 30, {150'000, 10, true}},
        {200'000, 2, {200'000, 1, true}},  // never below one frame a second
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodingFor(c.bps, c.fullFps), c.expected) << c.bps;
    }
}

}  // namespace
}  // namespace quorva::livekit::media

int main(int argc, char** argv) {
    // GStreamer is set up before any test, since the FrameGate tests allocate GStreamer buffers.
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
