// Time that moves only when a test says so: advance() fires due timers in order of their
// due time (then of their creation) and resumes the sleepers behind them.
#pragma once

#include "platform/time_source.h"

#include <cstdint>
#include <vector>

namespace quorva::fake {

class VirtualTime final : public TimeSource {
public:
    std::chrono::milliseconds now() const override { return now_; }
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay,
                                      std::function<void()> fire) override;
    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval,
                                    std::function<void()> tick) override;

    /// Moves time forward by `by`, firing every timer that falls due on the way, each at its
    /// own due time (a periodic timer fires once per period passed).
    void advance(std::chrono::milliseconds by);
    /// Timers that are still scheduled.
    std::size_t pendingTimers() const;

    struct Entry;

private:
    std::unique_ptr<Timer> schedule(std::chrono::milliseconds delay,
                                    std::chrono::milliseconds interval, std::function<void()> fn);

    std::chrono::milliseconds now_{0};
    std::uint64_t nextSeq_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace quorva::fake
