#include "join_rate_limiter.h"

namespace quorva::devstack {

std::deque<JoinRateLimiter::TimePoint>& JoinRateLimiter::recent(const QHostAddress& address,
                                                                TimePoint now) {
    // Forget addresses whose failures are all old, so the map does not grow without end.
    for (auto it = failures_.begin(); it != failures_.end();) {
        while (!it->second.empty() && it->second.front() <= now - window_) {
            it->second.pop_front();
        }
        it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
    // IPv4-mapped IPv6 addresses count as the IPv4 address.
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    const QString key = isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
    return failures_[key];
}

bool JoinRateLimiter::isBlocked(const QHostAddress& address, TimePoint now) {
    return static_cast<int>(recent(address, now).size()) >= maxFailures_;
}

void JoinRateLimiter::recordFailure(const QHostAddress& address, TimePoint now) {
    recent(address, now).push_back(now);
}

}  // namespace quorva::devstack
