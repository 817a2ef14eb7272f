#include "input/desktop_input.h"
#include "input/testing/xvfb_server.h"
#include "test_support/qt_application.h"
#include "test_support/qt_printers.h"

#include <QtGlobal>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool) must come after GoogleTest.
#include "x11_test_window.h"

namespace quorva {
namespace {

using test::X11TestWindow;
using test::XvfbServer;

// Sets the environment the factory reads, and puts it back afterwards.
class Environment {
public:
    Environment(const char* display, const char* sessionType)
        : display_(qgetenv("DISPLAY")), sessionType_(qgetenv("XDG_SESSION_TYPE")) {
        set("DISPLAY", display);
        set("XDG_SESSION_TYPE", sessionType);
    }
    ~Environment() {
        set("DISPLAY", display_.isNull() ? nullptr : display_.constData());
        set("XDG_SESSION_TYPE", sessionType_.isNull() ? nullptr : sessionType_.constData());
    }

private:
    static void set(const char* name, const char* value) {
        if (value != nullptr) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    QByteArray display_;
    QByteArray sessionType_;
};

TEST(DesktopInputFactory, ChoosesBySessionType) {
    test::ensureCoreApplication();
    const XvfbServer server;
    X11TestWindow window(server.displayName());
    struct Case {
        const char* display;
        const char* sessionType;
        std::optional<QString> reason;
    };
    const QByteArray display = server.displayName();
    const Case cases[] = {
        {display.constData(), "x11", std::nullopt},
        {display.constData(), nullptr, std::nullopt},
        {display.constData(), "wayland", QStringLiteral("wayland")},  // Xwayland is not enough
        {nullptr, "wayland", QStringLiteral("wayland")},
        {nullptr, nullptr, QStringLiteral("wayland")},  // no X display for the desktop
    };
    double x = 0.1;
    for (const Case& c : cases) {
        const Environment environment(c.display, c.sessionType);
        const std::unique_ptr<DesktopInput> input = DesktopInput::create(nullptr);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->unavailableReason(), c.reason);
        EXPECT_TRUE(input->screenCaptureAllowed());
        EXPECT_EQ(QCoro::waitFor(input->requestPermission()), !c.reason.has_value());

        // Only a usable input reaches the pointer.
        const auto before = window.pointer();
        input->move(x, 0.5);
        EXPECT_EQ(input->key(QStringLiteral("enter")), !c.reason.has_value());
        if (c.reason) {
            EXPECT_EQ(window.pointer(), before);
        } else {
            EXPECT_EQ(window.pointer(), std::make_pair(static_cast<int>(x * 1280), 400));
        }
        x += 0.1;
    }
}

}  // namespace
}  // namespace quorva
