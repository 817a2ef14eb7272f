// Rate limits per client network, so that guessing session codes or creating sessions in
// bulk is slowed down even from a host with many addresses.
#pragma once

#include "rtc/wall_clock.h"

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <deque>
#include <map>

namespace quorva::devstack {

/// The network a client address belongs to for rate limits: its /24 for IPv4 (and
/// IPv4-mapped IPv6), its /64 for IPv6. One host usually holds a whole block of either,
/// so counting single addresses would let it step around a limit.
QString networkOf(const QHostAddress& address);

/// Counts events (wrong codes, new sessions) per client network over a sliding window
/// and says when a network has used up its allowance. Thread: one thread; time comes
/// from the caller.
class NetworkRateLimiter {
public:
    NetworkRateLimiter(int maxEvents, std::chrono::seconds window)
        : maxEvents_(maxEvents), window_(window) {}

    /// True when the network of `address` has had its maxEvents within the window ending
    /// at `now`.
    bool isExhausted(const QHostAddress& address, TimePoint now);
    void record(const QHostAddress& address, TimePoint now);

private:
    std::deque<TimePoint>& recent(const QHostAddress& address, TimePoint now);

    int maxEvents_;
    std::chrono::seconds window_;
    std::map<QString, std::deque<TimePoint>> events_;
};

/// The same sliding window over every caller together: a ceiling that no spread of
/// addresses gets around.
class GlobalRateWindow {
public:
    explicit GlobalRateWindow(std::chrono::seconds window) : window_(window) {}

    /// How many events fell within the window ending at `now`.
    int count(TimePoint now);
    void record(TimePoint now);

private:
    std::chrono::seconds window_;
    std::deque<TimePoint> events_;
};

}  // namespace quorva::devstack
