// Wall-clock time as the devstack's services read it. Tokens, session codes, rate limits
// and rooms are checked against a clock that the program passes in, so that tests choose
// the time.
#pragma once

#include <chrono>
#include <functional>

namespace quorva::devstack {

/// A moment in wall-clock time: token expiry, code lifetimes, stored session times.
using TimePoint = std::chrono::system_clock::time_point;

/// Tells the current time; the program passes std::chrono::system_clock::now.
using Clock = std::function<TimePoint()>;

}  // namespace quorva::devstack
