#pragma once

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <deque>
#include <map>

namespace quorva::devstack {

/// Counts a client address's failed join attempts (wrong codes) over a sliding window and
/// refuses further attempts once the limit is reached, so codes cannot be guessed by
/// trying many. Thread: one thread; time comes from the caller.
class JoinRateLimiter {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit JoinRateLimiter(int maxFailures = 10,
                             std::chrono::seconds window = std::chrono::seconds(60))
        : maxFailures_(maxFailures), window_(window) {}

    /// True when `address` has used up its failures within the window ending at `now`.
    bool isBlocked(const QHostAddress& address, TimePoint now);
    /// Records one failed attempt of `address` at `now`.
    void recordFailure(const QHostAddress& address, TimePoint now);

private:
    std::deque<TimePoint>& recent(const QHostAddress& address, TimePoint now);

    int maxFailures_;
    std::chrono::seconds window_;
    std::map<QString, std::deque<TimePoint>> failures_;
};

}  // namespace quorva::devstack
