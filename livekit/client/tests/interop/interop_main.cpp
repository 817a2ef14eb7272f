// Interop test entry: each run happens inside the development server's network
// namespace wrapper, so the official SDK's ICE finds a non-loopback address and no
// traffic leaves the test; then the Qt event loop and GStreamer are set up once.
#include "test_support/network_namespace.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

int main(int argc, char** argv) {
    std::vector<char*> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no network.
    if (!::testing::GTEST_FLAG(list_tests)) {
        quorva::test::enterNetworkNamespace(static_cast<int>(original.size()), original.data());
    }
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
