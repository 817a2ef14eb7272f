// Time as the session sees it: a monotonic clock, one-shot and periodic timers, and a
// coroutine sleep built on them. Injected, so tests run 10-second and 2-minute waits in
// virtual time (VirtualTime in the session fakes).
//
// Thread: the Qt main thread. Timer callbacks run on it, one at a time.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace quorva {

/// A running timer. Destroying it cancels it; cancel() may also be called from inside its
/// own callback, and the handle may be destroyed there too.
class Timer {
public:
    virtual ~Timer() = default;
    /// No further callbacks after this returns.
    virtual void cancel() = 0;
};

class TimeSource {
public:
    virtual ~TimeSource() = default;

    /// Monotonic time since an arbitrary origin.
    virtual std::chrono::milliseconds now() const = 0;
    /// Calls `fire` once after `delay` unless cancelled first.
    virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay,
                                              std::function<void()> fire) = 0;
    /// Calls `tick` every `interval` until cancelled.
    virtual std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval,
                                            std::function<void()> tick) = 0;

    /// Completes after `delay`. The time source must outlive the wait.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    /// Time from the Qt event loop (QTimer and a steady clock).
    static std::shared_ptr<TimeSource> create();
};

namespace detail {
// Trivially destructible on purpose: GCC 12 may destroy a temporary awaiter twice, so the
// timer lives in the sleeping coroutine's frame.
struct SleepAwaiter {
    TimeSource* source;
    std::chrono::milliseconds delay;
    std::unique_ptr<Timer>* timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        *timer = source->singleShot(delay, [waiter] { waiter.resume(); });
    }
    void await_resume() noexcept {}
};
}  // namespace detail

inline QCoro::Task<> TimeSource::sleep(std::chrono::milliseconds delay) {
    std::unique_ptr<Timer> timer;
    co_await detail::SleepAwaiter{this, delay, &timer};
}

}  // namespace quorva
