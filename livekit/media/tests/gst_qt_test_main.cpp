// main() of the media tests that run pipelines under a Qt event loop: Qt's core
// application, then GStreamer, then the tests.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
