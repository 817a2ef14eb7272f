// The pointer overlay on a real X server: clicks pass through it, it never takes the
// focus, and it fades away.
#include "input/testing/xvfb_server.h"
#include "pointer_overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace quorva::host {
namespace {

// ClickTarget counts mouse presses and keeps the last press point in its own coordinates, so a
// test can tell that a click went through the overlay and where it landed.
class ClickTarget final : public QWidget {
public:
    int presses = 0;
    QPoint lastPress;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        // position() is relative to the widget, so with the target at (200, 200) a click at the
        // global point (400, 350) is stored as (200, 150).
        lastPress = event->position().toPoint();
    }
};

// Lets the unique_ptr close the Xlib connection when the fixture is destroyed.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Each test gets its own Xlib connection, beside Qt's, to inject input and query the server, and
// an active target window to click and compare focus against.
class OverlayOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // XOpenDisplay(nullptr) connects to the display named by DISPLAY; without it every XTest
        // call below would have no server.
        x_.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(x_);
        target_.setWindowTitle(QStringLiteral("target"));
        target_.setGeometry(200, 200, 400, 300);
        target_.show();
        target_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target_));
        // Waiting for activation gives NeverTakesTheFocus a known focused window to start from.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&target_));
    }

    // XTest moves the pointer on screen 0 and presses and releases button 1 with no delay; XFlush
    // only sends the requests, so callers poll for the result.
    void clickAt(QPoint global) {
        XTestFakeMotionEvent(x_.get(), 0, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(x_.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(x_.get(), 1, False, CurrentTime);
        XFlush(x_.get());
    }

    Window focusedWindow() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x_.get(), &focus, &revert);
        return focus;
    }

    // XSync makes the server handle this connection's requests before the attributes are read; a
    // failed query counts as not mapped, and IsViewable also needs every ancestor mapped.
    bool mappedOnServer(QWidget* window) {
        XWindowAttributes attributes{};
        XSync(x_.get(), False);
        if (!XGetWindowAttributes(x_.get(), window->winId(), &attributes))
            return false;
        return attributes.map_state == IsViewable;
    }

    DisplayHandle x_;
    ClickTarget target_;
    // Per the virtual-time tests, the dot stays opaque for the first duration and fades over the
    // second, here on the real clock.
    PointerOverlay overlay_{PointerOverlay::Timing{250ms, 100ms}};
};

TEST_F(OverlayOnX11, AClickOnTheDotReachesTheWindowBeneath) {
    // The centre of the target window, as a normalized point of the 1280 x 800 screen.
    const QPoint centre(400, 350);
    // 400 / 1280 = 0.3125 and 350 / 800 = 0.4375; the two-argument show places the dot on the
    // default screen.
    overlay_.show(centre.x() / 1280.0, centre.y() / 800.0);
    QWidget* window = overlay_.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mappedOnServer(window); }, 3000));
    // A 26 x 26 window centred on (400, 350): 400 - 13 = 387 and 350 - 13 = 337.
    EXPECT_EQ(window->geometry(), QRect(387, 337, 26, 26));

    clickAt(centre);
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.presses == 1; }, 3000));
    EXPECT_EQ(target_.lastPress, QPoint(200, 150));
}

TEST_F(OverlayOnX11, NeverTakesTheFocus) {
    const Window before = focusedWindow();
    ASSERT_EQ(before, static_cast<Window>(target_.winId()));
    overlay_.show(0.5, 0.5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mappedOnServer(overlay_.window()); }, 3000));
    // (640, 400) is the dot's centre, outside the target's 200..600 columns, so the click can only
    // hit the overlay or what lies under it.
    clickAt(QPoint(640, 400));
    // No event marks a focus change that did not happen, so a fixed wait gives the server time to
    // make one.
    QTest::qWait(100);
    EXPECT_EQ(focusedWindow(), before);
    EXPECT_EQ(QApplication::activeWindow(), &target_);
    EXPECT_FALSE(overlay_.window()->isActiveWindow());
}

TEST_F(OverlayOnX11, FadesOutAndUnmapsAfterTheLastShow) {
    overlay_.show(0.25, 0.25);
    QWidget* window = overlay_.window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mappedOnServer(window); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() < 1.0; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mappedOnServer(window); }, 3000));

    // The same window comes back, opaque, at the new place.
    overlay_.show(0.75, 0.75);
    EXPECT_EQ(overlay_.window(), window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mappedOnServer(window); }, 3000));
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    // 0.75 * 1280 - 13 = 947 and 0.75 * 800 - 13 = 587.
    EXPECT_EQ(window->pos(), QPoint(947, 587));
}

}  // namespace
}  // namespace quorva::host

// The X server starts before QApplication so Qt connects to it, and the inner block destroys the
// application before the server goes away.
int main(int argc, char** argv) {
    std::optional<quorva::test::XvfbServer> xvfb;
    xvfb.emplace();
    xvfb->makeDefaultDisplay();
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
