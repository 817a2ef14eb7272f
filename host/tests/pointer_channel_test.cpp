/*
 * Tests where the pointer overlay puts its 26 x 26 dot and how the pointer channel answers calls,
 * on Qt's offscreen platform with a virtual clock. The fixture builds the overlay with a screen
 * provider that gives a 1440 x 900 frame, or none when screenPresent_ is false. It registers a
 * handler that passes every call on the pointer channel to handlePointerCall. call() sends a
 * method through MethodChannels and returns the kind of the reply. Advancing the virtual clock
 * shows the dot staying opaque for 300 ms, fading over 100 ms and hiding, and each new show
 * restarting that delay on the same window.
 */
#include "pointer_channel.h"
#include "method_channels.h"
#include "pointer_overlay.h"
#include "session/fake/virtual_time.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace quorva::host {
namespace {

// One placement case: a screen frame, a normalized point and the expected top-left corner of the
// dot's window.
struct OriginCase {
    QRect frame;
    double x, y;
    QPoint expected;
};

TEST(PointerOverlay, CentresTheWindowOnTheNormalizedPoint) {
    // The window's origin is the scaled point less half of 26, e.g. 1440 * 0.5 - 13 = 707, and 100
    // + 800 * 0.5 - 13 = 487 for an offset frame; 1.5 * 1280 - 13 = 1907 shows points off the
    // screen are kept.
    const OriginCase cases[] = {
        {QRect(0, 0, 1440, 900), 0.5, 0.5, QPoint(707, 437)},
        {QRect(0, 0, 1440, 900), 0.0, 0.0, QPoint(-13, -13)},
        {QRect(0, 0, 1440, 900), 1.0, 1.0, QPoint(1427, 887)},
        {QRect(0, 0, 1440, 900), 0.25, 0.1, QPoint(347, 77)},
        {QRect(100, 50, 800, 600), 0.5, 0.5, QPoint(487, 337)},
        {QRect(0, 0, 1280, 800), 1.5, -0.5, QPoint(1907, -413)},  // never clamped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PointerOverlay::windowOrigin(c.frame, c.x, c.y), c.expected)
            << "frame " << c.frame.width() << "x" << c.frame.height() << " at " << c.x << ","
            << c.y;
    }
}

class PointerChannel : public ::testing::Test {
protected:
    // Members are built in declaration order, so screenPresent_ and time_ exist before overlay_
    // takes the lambda and the clock, and channels_ comes after the overlay its handler uses.
    PointerChannel()
        : overlay_(
              PointerOverlay::Timing{300ms, 100ms},
              [this] {
                  // Read on each show, so setting screenPresent_ in a test takes effect on the
                  // next call.
                  return screenPresent_ ? std::optional(QRect(0, 0, 1440, 900)) : std::nullopt;
              },
              time_) {
        channels_.setHandler(QString::fromLatin1(pointerChannelName),
                             [this](const QString& method, const QVariant& arguments,
                                    const MethodChannels::Reply& reply) {
                                 handlePointerCall(overlay_, method, arguments, reply);
                             });
    }

    // The reply is expected to come before invokeMethod returns; if none comes, the EXPECT fails
    // and error is returned so the caller's comparison fails too.
    MethodReply::Kind call(const QString& method, const QVariantMap& arguments) {
        std::optional<MethodReply> answer;
        channels_.invokeMethod(QString::fromLatin1(pointerChannelName), method, arguments,
                               [&](const MethodReply& reply) { answer = reply; });
        EXPECT_TRUE(answer.has_value());
        return answer ? answer->kind : MethodReply::Kind::error;
    }

    bool screenPresent_ = true;
    std::shared_ptr<fake::VirtualTime> time_ = std::make_shared<fake::VirtualTime>();
    PointerOverlay overlay_;
    MethodChannels channels_;
};

TEST_F(PointerChannel, ShowDotShowsTheOverlayAndSucceeds) {
    EXPECT_EQ(call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}}), MethodReply::Kind::success);
    ASSERT_NE(overlay_.window(), nullptr);
    EXPECT_TRUE(overlay_.window()->isVisible());
    // 0.5 of 1440 x 900, less 13 on each axis.
    EXPECT_EQ(overlay_.window()->pos(), QPoint(707, 437));
    EXPECT_EQ(overlay_.window()->size(), QSize(26, 26));
    EXPECT_DOUBLE_EQ(overlay_.window()->windowOpacity(), 1.0);
}

TEST_F(PointerChannel, ShowDotGoesOnTheSharedScreenTheInputNames) {
    // A screen beside the first one, as the screen capture places it on the desktop.
    EXPECT_EQ(call(u"showDot"_s,
                   {{u"x"_s, 0.5}, {u"y"_s, 0.25}, {u"screen"_s, QRect(1440, 0, 1920, 1080)}}),
              MethodReply::Kind::success);
    ASSERT_NE(overlay_.window(), nullptr);
    // The point is taken within the given rectangle and shifted by its left edge: 1440 + 0.5 *
    // 1920 - 13 = 2387 and 0.25 * 1080 - 13 = 257.
    EXPECT_EQ(overlay_.window()->pos(), QPoint(1440 + 960 - 13, 270 - 13));
    // Anything else than a rectangle: the first screen.
    EXPECT_EQ(call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}, {u"screen"_s, u"HDMI-1"_s}}),
              MethodReply::Kind::success);
    // The provider's 1440 x 900 frame again: 720 - 13 and 450 - 13.
    EXPECT_EQ(overlay_.window()->pos(), QPoint(707, 437));
}

TEST_F(PointerChannel, InvalidCallsAreNotImplementedAndShowNothing) {
    struct Case {
        const char* name;
        QString method;
        QVariantMap arguments;
    };
    const Case cases[] = {
        {"other method", u"hideDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}}},
        {"x is a string", u"showDot"_s, {{u"x"_s, u"0.5"_s}, {u"y"_s, 0.5}}},
        {"y missing", u"showDot"_s, {{u"x"_s, 0.5}}},
        {"no arguments", u"showDot"_s, {}},
        {"x is a bool", u"showDot"_s, {{u"x"_s, true}, {u"y"_s, 0.5}}},
    };
    // Each case must be refused without creating the window, which stays null until a valid show.
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.arguments), MethodReply::Kind::notImplemented) << c.name;
    EXPECT_EQ(overlay_.window(), nullptr);

    std::optional<MethodReply> answer;
    // Arguments that are not a map at all, called directly since call() always sends a map.
    handlePointerCall(overlay_, u"showDot"_s, QVariant(u"x=0.5"_s),
                      [&](const MethodReply& reply) { answer = reply; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, MethodReply::Kind::notImplemented);
    EXPECT_EQ(overlay_.window(), nullptr);
}

TEST_F(PointerChannel, IntegerCoordinatesAreNumbersToo) {
    // 1 * 1440 - 13 = 1427 and 0 * 900 - 13 = -13.
    EXPECT_EQ(call(u"showDot"_s, {{u"x"_s, 1}, {u"y"_s, 0}}), MethodReply::Kind::success);
    ASSERT_NE(overlay_.window(), nullptr);
    EXPECT_EQ(overlay_.window()->pos(), QPoint(1427, -13));
}

TEST_F(PointerChannel, WithoutAScreenTheCallSucceedsAndShowsNothing) {
    // With no frame the call still reports success, but no window is created.
    screenPresent_ = false;
    EXPECT_EQ(call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}}), MethodReply::Kind::success);
    EXPECT_EQ(overlay_.window(), nullptr);
}

TEST_F(PointerChannel, OtherChannelsAreNotImplemented) {
    std::optional<MethodReply> answer;
    // A channel with no handler registered gets notImplemented from MethodChannels itself.
    channels_.invokeMethod(u"quorva_support/other"_s, u"showDot"_s, {},
                           [&](const MethodReply& reply) { answer = reply; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, MethodReply::Kind::notImplemented);
}

TEST_F(PointerChannel, OneWindowServesEveryCall) {
    ASSERT_EQ(call(u"showDot"_s, {{u"x"_s, 0.1}, {u"y"_s, 0.1}}), MethodReply::Kind::success);
    QWidget* first = overlay_.window();
    for (int i = 0; i < 20; ++i)
        call(u"showDot"_s, {{u"x"_s, i / 20.0}, {u"y"_s, 0.5}});
    EXPECT_EQ(overlay_.window(), first);
    // The window appears once among the top-level widgets, and no second window carries the
    // overlay's title.
    EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
    int overlays = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        overlays += w->windowTitle() == u"quorva pointer"_s ? 1 : 0;
    EXPECT_EQ(overlays, 1);
}

TEST_F(PointerChannel, FadesAfterTheLastCallAndHides) {
    call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}});
    QWidget* window = overlay_.window();
    time_->advance(299ms);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    // At 300 ms the delay ends; 50 ms later the fade is halfway.
    time_->advance(1ms + 50ms);  // the delay ends, then half the fade
    EXPECT_LT(window->windowOpacity(), 1.0);
    EXPECT_GT(window->windowOpacity(), 0.0);
    EXPECT_TRUE(window->isVisible());
    time_->advance(49ms);
    EXPECT_TRUE(window->isVisible());
    // At 400 ms the 100 ms fade is over, the window hides and no timer is left waiting.
    time_->advance(50ms);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(time_->pendingTimers(), 0u);
}

TEST_F(PointerChannel, CallsInQuickSuccessionKeepTheDot) {
    call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}});
    QWidget* window = overlay_.window();
    // Each 299 ms stays just short of the delay and every show restarts it, so the dot is still
    // opaque after 6 * 299 = 1794 ms.
    for (int i = 0; i < 6; ++i) {
        time_->advance(299ms);
        EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
        EXPECT_TRUE(window->isVisible());
        call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}});
    }
}

TEST_F(PointerChannel, AShowDuringTheFadeSurvivesIt) {
    call(u"showDot"_s, {{u"x"_s, 0.5}, {u"y"_s, 0.5}});
    QWidget* window = overlay_.window();
    // 350 ms is 50 ms into the first fade.
    time_->advance(350ms);
    ASSERT_LT(window->windowOpacity(), 1.0);
    call(u"showDot"_s, {{u"x"_s, 0.2}, {u"y"_s, 0.2}});
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    // Past the end of the interrupted fade, but before the new hide delay ran out.
    time_->advance(150ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    // The new delay still fades and hides it.
    time_->advance(300ms);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace quorva::host

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when CTest lists the tests
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
