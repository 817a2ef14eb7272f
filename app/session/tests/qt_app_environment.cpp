// The QCoreApplication the integration tests run under.
#include "async_run.h"

namespace {
// gtest owns the environment.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new quorva::testing::QtEnvironment);
}  // namespace
