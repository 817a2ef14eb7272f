// A point coroutines wait at until something changes.
#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace quorva::livekit::detail {

/// `co_await wakeup.wait()` suspends until the next notifyAll(), which resumes every
/// waiter at once, inside the call. Unlike waiting on a Qt signal, any number of
/// notifications before the waiter runs again is safe.
/// Thread: one thread. Destroy it only when nobody waits.
class Wakeup {
public:
    struct Awaiter {
        Wakeup& wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { wakeup.waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{*this}; }

    /// Resumes every coroutine waiting now; ones that wait again during this wait for the
    /// next call. `this` may be gone once a waiter has run, so nothing is touched after.
    void notifyAll() {
        const std::vector<std::coroutine_handle<>> waiters = std::exchange(waiters_, {});
        for (const std::coroutine_handle<> waiter : waiters) {
            waiter.resume();
        }
    }

    bool hasWaiters() const { return !waiters_.empty(); }

private:
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace quorva::livekit::detail
