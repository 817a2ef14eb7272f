// A detached task runs on by itself; what it lets escape is logged, not lost.
#include "platform/detach.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <stdexcept>
#include <utility>

namespace quorva {
namespace {

// Collects every warning logged while a test runs; the fixture clears it before each test.
QStringList warnings;

// Keeps only warning-level messages, so other log output cannot upset the exact-list checks.
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) {
        warnings.append(message);
    }
}

// Suspends its waiter until resume() is called. The awaiter only points at the gate:
// the task may copy it.
struct Gate {
    std::coroutine_handle<> waiter;

    struct Wait {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        // Saves the suspended coroutine so the test body can continue it through resume().
        void await_suspend(std::coroutine_handle<> handle) noexcept { gate->waiter = handle; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    // Empties waiter before resuming, so the gate holds no handle to a coroutine that may finish
    // during resume.
    void resume() { std::exchange(waiter, {}).resume(); }
};

// With a null gate it never suspends, so its exception is thrown before detach returns; with a
// gate it waits for resume().
QCoro::Task<int> failAfter(Gate* gate, bool fail) {
    if (gate != nullptr) {
        co_await gate->wait();
    }
    if (fail) {
        throw std::runtime_error("the disk is full");
    }
    co_return 1;
}

QCoro::Task<> throwsSomethingElse() {
    // Not a std::exception, so the expected warning has no reason after "failed".
    throw 42;
    co_return;
}

class Detach : public ::testing::Test {
protected:
    // Installs recordWarning for the test and restores the previous handler afterwards.
    Detach() : previous_(qInstallMessageHandler(recordWarning)) { warnings.clear(); }
    ~Detach() override { qInstallMessageHandler(previous_); }

private:
    QtMessageHandler previous_;
};

TEST_F(Detach, LogsAnExceptionThrownBeforeTheFirstWait) {
    detach(failAfter(nullptr, true), "saving");
    EXPECT_EQ(warnings, QStringList{QStringLiteral("quorva: saving failed: the disk is full")});
}

TEST_F(Detach, LogsAnExceptionThrownAfterAWaitWhenItHappens) {
    Gate gate;
    detach(failAfter(&gate, true), "saving");
    // The task is still suspended at the gate, so nothing has been logged yet.
    EXPECT_TRUE(warnings.isEmpty());
    gate.resume();
    EXPECT_EQ(warnings, QStringList{QStringLiteral("quorva: saving failed: the disk is full")});
}

TEST_F(Detach, LogsAnExceptionOfAnyType) {
    detach(throwsSomethingElse(), "counting");
    EXPECT_EQ(warnings, QStringList{QStringLiteral("quorva: counting failed")});
}

TEST_F(Detach, ATaskThatSucceedsLogsNothing) {
    Gate gate;
    detach(failAfter(&gate, false), "saving");
    gate.resume();
    EXPECT_TRUE(warnings.isEmpty());
}

}  // namespace
}  // namespace quorva
