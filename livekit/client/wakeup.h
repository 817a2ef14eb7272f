// A point coroutines wait at until something changes.
#pragma once

#include <QCoreApplication>

#include <coroutine>
#include <utility>
#include <vector>

namespace quorva::livekit::detail {

/// `co_await wakeup.wait()` suspends until the next notifyAll(). Unlike waiting on a Qt
/// signal, any number of notifications before the waiter runs again is safe. Waiters
/// resume from the event loop, never inside notifyAll(): a notice often comes from inside
/// a signal of an object the waiter may go on to destroy.
/// Thread: one thread with a QCoreApplication. Destroy it only when nobody waits (a
/// suspended coroutine is never destroyed, so a queued resume always finds its frame).
class Wakeup {
public:
    struct Awaiter {
        Wakeup& wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { wakeup.waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{*this}; }

    /// Queues the resumption of every coroutine waiting now.
    void notifyAll() {
        for (const std::coroutine_handle<> waiter : std::exchange(waiters_, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    bool hasWaiters() const { return !waiters_.empty(); }

private:
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace quorva::livekit::detail
