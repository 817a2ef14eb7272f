// The pointer overlay as a Wayland client (Qt's wayland platform on a headless GNOME):
// it cannot place a window over the others and mutter offers no layer shell, so no dot
// appears at all.
#include "pointer_overlay.h"
#include "portal_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>

namespace quorva::host {
namespace {

TEST(OverlayOnWayland, ShowsNoWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    PointerOverlay overlay;
    overlay.show(0.5, 0.5, {});
    overlay.show(0.25, 0.75, QRect(0, 0, 1280, 800));
    EXPECT_EQ(overlay.surface(), nullptr) << "mutter offers no layer shell";
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        EXPECT_FALSE(window->isVisible()) << window->title().toStdString();
    }
}

}  // namespace
}  // namespace quorva::host

int main(int argc, char** argv) {
    quorva::test::enterWaylandSession(argc, argv);
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
