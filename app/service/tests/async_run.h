// Runs a coroutine under the Qt event loop with a hard time limit, for tests.
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <type_traits>

// Readable failure output for Qt's text types.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quorva::testing {

/// How a task ended: its value (or completion) or the exception it threw, and how long it took.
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

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome,
                    std::shared_ptr<QEventLoop> loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->completed = true;
    loop->quit();
}
}  // namespace detail

/// Runs the event loop until `task` completes; a task still running after `limit` fails the
/// test (and is left behind, holding only shared state).
template <typename T>
Outcome<T> run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    auto outcome = std::make_shared<Outcome<T>>();
    auto loop = std::make_shared<QEventLoop>();
    QElapsedTimer clock;
    clock.start();
    detail::drive(std::move(task), outcome, loop);
    if (!outcome->completed) {
        QTimer::singleShot(limit, loop.get(), [loop] { loop->quit(); });
        loop->exec();
    }
    outcome->elapsed = std::chrono::milliseconds{clock.elapsed()};
    if (!outcome->completed) {
        throw std::runtime_error("task did not complete in time");
    }
    return *outcome;
}

/// Spins the event loop for `duration` (lets a server see late requests).
inline void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

/// The QCoreApplication every test of the binary runs under.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};

}  // namespace quorva::testing
