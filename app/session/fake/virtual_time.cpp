/*
 * Simulates timers on a clock that moves only through advance(). Each timer is a shared Entry, and
 * the Timer handle returned only marks it cancelled. advance() repeatedly takes the earliest live
 * entry by due time, then creation sequence, up to the target. It moves now to that entry's due
 * time, reschedules or retires it, and runs its callback. Cancelled entries are purged at the
 * start of each round.
 */
#include "session/fake/virtual_time.h"

#include <algorithm>

namespace quorva::fake {

struct VirtualTime::Entry {
    std::chrono::milliseconds due;
    // The sequence breaks ties between equal due times in creation order. A periodic timer takes a
    // new one each time it fires, so it runs after timers already due at the same instant.
    std::uint64_t seq;
    std::chrono::milliseconds interval;  // zero for a one-shot timer
    std::shared_ptr<std::function<void()>> fn;
    bool cancelled = false;
};

namespace {

class VirtualTimer final : public Timer {
public:
    explicit VirtualTimer(std::shared_ptr<VirtualTime::Entry> entry) : entry_(std::move(entry)) {}
    ~VirtualTimer() override { cancel(); }
    // Cancelling only sets the flag; the entry leaves the list on the next round of advance(), and
    // pendingTimers skips it meanwhile.
    void cancel() override { entry_->cancelled = true; }

private:
    std::shared_ptr<VirtualTime::Entry> entry_;
};

}  // namespace

std::unique_ptr<Timer> VirtualTime::singleShot(std::chrono::milliseconds delay,
                                               std::function<void()> fire) {
    return schedule(delay, std::chrono::milliseconds{0}, std::move(fire));
}

std::unique_ptr<Timer> VirtualTime::periodic(std::chrono::milliseconds interval,
                                             std::function<void()> tick) {
    // Clamping the period to at least 1 ms keeps a zero-period timer from firing forever at one
    // instant inside advance().
    return schedule(interval, std::max(interval, std::chrono::milliseconds{1}), std::move(tick));
}

std::unique_ptr<Timer> VirtualTime::schedule(std::chrono::milliseconds delay,
                                             std::chrono::milliseconds interval,
                                             std::function<void()> fn) {
    // A negative delay is treated as zero, so nothing is due before now.
    auto entry = std::make_shared<Entry>(
        Entry{now_ + std::max(delay, std::chrono::milliseconds{0}), nextSeq_++, interval,
              std::make_shared<std::function<void()>>(std::move(fn))});
    entries_.push_back(entry);
    return std::make_unique<VirtualTimer>(std::move(entry));
}

void VirtualTime::advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds target = now_ + by;
    for (;;) {
        std::erase_if(entries_, [](const auto& entry) { return entry->cancelled; });
        auto next =
            std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return std::tie(a->due, a->seq) < std::tie(b->due, b->seq);
            });
        // An entry due exactly at the target fires. With a 100 ms periodic timer made at 0,
        // advance(250) fires it at 100 and 200, leaving it due at 300.
        if (next == entries_.end() || (*next)->due > target) {
            break;
        }
        std::shared_ptr<Entry> entry = *next;
        now_ = entry->due;
        if (entry->interval.count() > 0) {
            entry->due += entry->interval;
            entry->seq = nextSeq_++;
        } else {
            entry->cancelled = true;
        }
        // The callback may cancel or destroy its own timer; keep it alive while it runs.
        std::shared_ptr<std::function<void()>> fn = entry->fn;
        (*fn)();
    }
    // Time ends at the target even when no timer fired. Timers that callbacks create with zero
    // delay fire within the same advance.
    now_ = target;
}

std::size_t VirtualTime::pendingTimers() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const auto& e) { return !e->cancelled; }));
}

}  // namespace quorva::fake
