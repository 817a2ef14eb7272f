// One interop test's coroutine run to its end under the event loop, as a GoogleTest
// failure when it throws or outlives its time-out.
#pragma once

#include "interop_support.h"
#include "test_support/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>

namespace quorva::livekit::interop {

inline void runTest(QCoro::Task<> task,
                    std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    try {
        const quorva::test::Outcome<void> outcome = quorva::test::run(std::move(task), timeout);
        if (outcome.error) {
            ADD_FAILURE() << "the test threw: " << outcome.what();
        }
    } catch (const quorva::test::TimedOut&) {
        ADD_FAILURE() << "the test did not finish within its time-out";
    }
}

}  // namespace quorva::livekit::interop
