// The widget tests run on Qt's offscreen platform with the application's fonts.
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when CTest lists the tests
    QApplication app(argc, argv);
    quorva::fonts::load();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
