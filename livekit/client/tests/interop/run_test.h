// One interop test's coroutine run to its end under the event loop, as a GoogleTest
// failure when it throws or outlives its time-out.
#pragma once

#include "interop_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>

namespace quorva::livekit::testing {

inline void runTest(QCoro::Task<> task,
                    std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    try {
        EXPECT_TRUE(runUnderEventLoop(std::move(task), timeout))
            << "the test did not finish within its time-out";
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the test threw: " << error.what();
    }
}

}  // namespace quorva::livekit::testing
