/*
 * Measures the quiet time since the later of start and the last receipt, classifies it against the
 * two time-outs, and reports a state only when it changes; update does nothing before start.
 */
#include "rtc/ice_liveness.h"

#include <algorithm>

namespace quorva::devstack {

void IceLiveness::start(TimePoint now) {
    since_ = now;
    state_ = State::alive;
}

std::optional<IceLiveness::State> IceLiveness::update(TimePoint now,
                                                      std::optional<TimePoint> lastReceived) {
    if (!since_) {
        return std::nullopt;
    }
    if (lastReceived) {
        // max keeps an older receipt time from moving the reference back.
        since_ = std::max(*since_, *lastReceived);
    }
    const auto quiet = now - *since_;
    State state = State::alive;
    // With the defaults, 12 s of quiet is disconnected and 15 s failed; a new receipt brings the
    // state back to alive.
    if (quiet >= timing_.failedAfter) {
        state = State::failed;
    } else if (quiet >= timing_.disconnectedAfter) {
        state = State::disconnected;
    }
    if (state == state_) {
        return std::nullopt;
    }
    state_ = state;
    return state;
}

}  // namespace quorva::devstack
