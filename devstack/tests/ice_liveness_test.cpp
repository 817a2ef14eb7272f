// A server that sends no connectivity checks judges a connected PeerConnection only by
// what it receives: disconnected after 10 s of nothing, failed after 15 s.
#include "rtc/ice_liveness.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorva::devstack {
namespace {

using namespace std::chrono_literals;
using State = IceLiveness::State;

// Each case makes a fresh IceLiveness, starts it at a fixed time and feeds it steps in order.
// update returns a state only when the state changes, and nothing otherwise.
TEST(IceLivenessTest, FollowsTheQuietTimeSinceTheLastReceipt) {
    struct Step {
        std::chrono::milliseconds at;
        /// When the peer was last heard, if ever.
        std::optional<std::chrono::milliseconds> received;
        // Empty when the step must report no change.
        std::optional<State> reported;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the keep-alive case the last receipt is at 10 s, so 14 s and 19.999 s are still under 10
    // s of quiet. At 25 s, 15 s of quiet gives failed directly, and disconnected is never reported
    // in that case.
    const std::vector<Case> cases = {
        {"never heard after connecting",
         {{9'999ms, {}, {}},
          {10s, {}, State::disconnected},
          {14'999ms, {}, {}},
          {15s, {}, State::failed},
          {40s, {}, {}}}},
        {"keep-alives every 5 s",
         {{5s, 5s, {}},
          {10s, 10s, {}},
          {14s, 10s, {}},
          {19'999ms, 10s, {}},
          {25s, 10s, State::failed}}},
        {"quiet, then heard again",
         {{11s, 500ms, State::disconnected},
          {12s, 12s, State::alive},
          {21'999ms, 12s, {}},
          {22s, 12s, State::disconnected}}},
        {"failed, then resumed (ICE restart)",
         {{16s, {}, State::failed},
          {17s, 16'500ms, State::alive},
          {31'500ms, 16'500ms, State::failed}}},
        {"a stamp older than the connection counts from the connection",
         {{9s, -30s, {}}, {10s, -30s, State::disconnected}}},
        {"several checks at once report one change", {{15s, {}, State::failed}, {15s, {}, {}}}},
    };
    // Placing the connection 1000 h after the epoch keeps negative receipt offsets, such as -30 s,
    // valid time points.
    const TimePoint connected = TimePoint{} + 1000h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IceLiveness liveness;
        // Before start, update reports nothing even though nothing was ever received.
        EXPECT_FALSE(liveness.update(connected, {})) << "not judged before it connected";
        liveness.start(connected);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at.count());
            std::optional<TimePoint> received;
            if (step.received) {
                received = connected + *step.received;
            }
            EXPECT_EQ(liveness.update(connected + step.at, received), step.reported);
        }
    }
}

}  // namespace
}  // namespace quorva::devstack
