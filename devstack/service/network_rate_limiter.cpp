/*
 * Keeps per-network and global sliding windows. Each window holds the event times in a deque in
 * arrival order and drops those at or before now - window on every call. Pruning from the front
 * relies on callers passing times that do not decrease.
 */
#include "service/network_rate_limiter.h"

#include <QHostAddress>

namespace quorva::devstack {

QString networkOf(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        return QHostAddress(ipv4 & 0xffffff00u).toString() + QStringLiteral("/24");
    }
    Q_IPV6ADDR ipv6 = address.toIPv6Address();
    // Zeroes bytes 8 to 15, keeping the first 64 bits.
    for (int i = 8; i < 16; ++i) {
        ipv6[i] = 0;
    }
    return QHostAddress(ipv6).toString() + QStringLiteral("/64");
}

std::deque<TimePoint>& NetworkRateLimiter::recent(const QHostAddress& address, TimePoint now) {
    // Forget networks whose events are all old, so the map does not grow without end.
    for (auto it = events_.begin(); it != events_.end();) {
        // An event exactly one window old no longer counts: with 60 s, an event at t=0 is out at
        // t=60.
        while (!it->second.empty() && it->second.front() <= now - window_) {
            it->second.pop_front();
        }
        it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
    return events_[networkOf(address)];
}

bool NetworkRateLimiter::isExhausted(const QHostAddress& address, TimePoint now) {
    return static_cast<int>(recent(address, now).size()) >= maxEvents_;
}

void NetworkRateLimiter::record(const QHostAddress& address, TimePoint now) {
    recent(address, now).push_back(now);
}

int GlobalRateWindow::count(TimePoint now) {
    while (!events_.empty() && events_.front() <= now - window_) {
        events_.pop_front();
    }
    return static_cast<int>(events_.size());
}

void GlobalRateWindow::record(TimePoint now) {
    count(now);
    events_.push_back(now);
}

}  // namespace quorva::devstack
