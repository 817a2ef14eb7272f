// Starting a task on purpose without awaiting it. A QCoro task runs on by itself once
// started; what it throws would otherwise vanish with nobody to see it, and a call that
// drops its task reads like a forgotten co_await. detach() names the intent and logs an
// escaped exception.
//
// Thread: any; the task runs where it was started.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtGlobal>

#include <exception>
#include <utility>

namespace quorva {
namespace detail {

template <typename T>
QCoro::Task<> awaitAndLog(QCoro::Task<T> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& failure) {
        qWarning("quorva: %s failed: %s", what, failure.what());
    } catch (...) {
        qWarning("quorva: %s failed", what);
    }
}

}  // namespace detail

/// Lets `task` run on without a waiter; an exception it lets escape is logged as
/// "quorva: <what> failed: <message>". `what` must outlive the task (a string literal).
template <typename T>
void detach(QCoro::Task<T> task, const char* what) {
    // The wrapper runs until the task's first wait and then owns itself.
    static_cast<void>(detail::awaitAndLog(std::move(task), what));
}

}  // namespace quorva
