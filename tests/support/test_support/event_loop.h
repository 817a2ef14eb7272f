// Runs a coroutine under the Qt event loop with a hard time limit, for tests.
//
// The task is driven by a coroutine that shares only reference-counted state with the
// caller: when the limit passes first, the caller returns (with TimedOut) and the task may
// still complete later without touching the caller's stack.
#pragma once

#include "test_support/qt_printers.h"

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace quorva::test {

/// How a task ended: its value (or completion) or the exception it threw, and how long it
/// took.
template <typename T>
struct Outcome {
    bool completed = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    std::chrono::milliseconds elapsed{0};

    /// The exception's what(), or "" when the task did not throw.
    std::string what() const {
        if (!error) {
            return {};
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown exception";
        }
    }
};

/// Thrown by run() when the task is still running at its limit.
class TimedOut : public std::runtime_error {
public:
    TimedOut() : std::runtime_error("task did not complete in time") {}
};

namespace detail {

// Everything the driver writes; the caller and the driver share it.
template <typename T>
struct Run {
    Outcome<T> outcome;
    QEventLoop* loop = nullptr;  // while the caller waits
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Run<T>> run) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            run->outcome.value = true;
        } else {
            run->outcome.value = co_await std::move(task);
        }
    } catch (...) {
        run->outcome.error = std::current_exception();
    }
    run->outcome.completed = true;
    if (run->loop != nullptr) {
        run->loop->quit();
    }
}

}  // namespace detail

/// Runs the event loop until `task` completes and returns how it ended; objects released
/// with deleteLater() go before it returns. A task still running after `limit` throws
/// TimedOut and is left behind, holding only its own shared state.
template <typename T>
Outcome<T> run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    auto state = std::make_shared<detail::Run<T>>();
    QElapsedTimer clock;
    clock.start();
    static_cast<void>(detail::drive(std::move(task), state));
    if (!state->outcome.completed) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    state->outcome.elapsed = std::chrono::milliseconds{clock.elapsed()};
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!state->outcome.completed) {
        throw TimedOut();
    }
    return state->outcome;
}

/// Spins the event loop for `duration` (lets a server see late requests).
inline void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace quorva::test
