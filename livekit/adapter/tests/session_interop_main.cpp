// main() of the session interop tests: they run inside a network namespace of their own,
// with an X server for the screen share, Qt's GUI application and GStreamer.
#include "input/testing/xvfb_server.h"
#include "test_support/network_namespace.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <vector>

int main(int argc, char** argv) {
    std::vector<char*> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs neither the network nor a display.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    quorva::test::enterNetworkNamespace(static_cast<int>(original.size()), original.data());
    // The X server is started inside the namespace, before Qt picks its platform.
    const quorva::test::XvfbServer xvfb;
    xvfb.makeDefaultDisplay();
    QGuiApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
