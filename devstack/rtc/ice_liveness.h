// How LiveKit's server judges a PeerConnection it sends no connectivity checks on
// (ICE-lite): only by how long ago it last received anything from the client.
#pragma once

#include "rtc/wall_clock.h"

#include <chrono>
#include <optional>

namespace quorva::devstack {

/// pion's ICE time-outs as LiveKit's server sets them.
struct IceLivenessTiming {
    std::chrono::milliseconds disconnectedAfter{10'000};
    std::chrono::milliseconds failedAfter{15'000};
};

/// The liveness of one connected transport, judged from the time it last received a
/// datagram (connectivity checks and their answers included). It holds no clock: the
/// caller passes the time and the last receipt.
class IceLiveness {
public:
    enum class State { alive, disconnected, failed };

    explicit IceLiveness(IceLivenessTiming timing = {}) : timing_(timing) {}

    /// The transport connected at `now`: the quiet time counts from here when nothing
    /// was received since.
    void start(TimePoint now);
    bool started() const { return since_.has_value(); }
    /// The state at `now`, when it differs from the last one reported. A transport that
    /// failed comes back alive when something arrives again (an ICE restart).
    std::optional<State> update(TimePoint now, std::optional<TimePoint> lastReceived);

private:
    IceLivenessTiming timing_;
    std::optional<TimePoint> since_;
    State state_ = State::alive;
};

}  // namespace quorva::devstack
