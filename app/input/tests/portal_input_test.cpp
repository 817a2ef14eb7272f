// Input on Wayland through the real desktop portal, in a headless GNOME session of the
// test's own (wayland-session.sh runs this program): a window on that session prints what
// it receives. Nothing arrives before the person allowed control in the system's dialog;
// afterwards the pointer, the buttons, the wheel, keys, shortcuts and text do.
#include "input/wayland/portal_input.h"

#include "portal_dialog.h"
#include "test_support/qt_printers.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <future>

namespace quorva {
namespace {

using namespace std::chrono_literals;
using test::DialogAnswer;

constexpr auto dialogTimeout = 120s;
// Generous: a loaded machine may take long, and nothing here waits without cause.
constexpr int eventWaitMs = 60'000;

/// The event window (event_window.cpp), full screen on the session's monitor.
class EventWindow {
public:
    EventWindow() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(QUORVA_EVENT_WINDOW), {});
        process_.waitForStarted();
        shown_ = next();
    }
    ~EventWindow() {
        process_.kill();
        process_.waitForFinished();
    }
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    QString shown() const { return shown_; }

    /// The next line the window printed; empty when none came within `waitMs`.
    /// The event loop runs meanwhile: the input posts its events from it.
    QString next(int waitMs = eventWaitMs) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(waitMs);
        while (!process_.canReadLine() && deadline.isActive()) {
            loop.exec();
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

private:
    QProcess process_;
    QString shown_;
};

/// Asks for the portal session while a person answers its dialog.
bool requestAnswering(PortalInput& input, DialogAnswer answer) {
    auto person = std::async(std::launch::async, [answer] {
        return test::answerRemoteDesktopDialog(answer, dialogTimeout);
    });
    const bool granted = QCoro::waitFor(input.requestPermission());
    EXPECT_TRUE(person.get()) << "no remote-desktop dialog came";
    return granted;
}

TEST(PortalInput, PostsNothingUntilAllowedThenEveryKindOfInputArrives) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(PortalInput::available(bus));
    EventWindow window;
    ASSERT_EQ(window.shown(), QStringLiteral("shown 1280x800"));

    PortalInput input(nullptr, bus);
    EXPECT_EQ(input.unavailableReason(), QStringLiteral("user_declined"));
    // Before the person allowed it in the system's dialog, nothing reaches the desktop:
    // the first thing the window sees below is what came after the dialog.
    input.click(0.5, 0.5);
    input.click(0.5, 0.5, MouseButton::right);
    input.scroll(0.5, 0.5, 0, 500);
    EXPECT_TRUE(input.key(QStringLiteral("enter")));
    EXPECT_FALSE(input.text(QStringLiteral("early")));
    input.shortcut(QStringLiteral("a"));

    ASSERT_TRUE(requestAnswering(input, DialogAnswer::share));
    EXPECT_EQ(input.unavailableReason(), std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(input.requestPermission()));  // open already: no dialog

    // The compositor gives the pointer to the window under it only once it has moved
    // there, so the supporter's pointer comes first, as it does in a session. The first
    // thing the window sees is this click: nothing from before the dialog was posted.
    QString first;
    for (int attempt = 0; attempt < 20 && first.isEmpty(); ++attempt) {
        input.move(0.1, 0.9);
        input.click(0.1, 0.9);
        first = window.next(3000);
    }
    const auto marker = [](const QString& line) {
        return line == QStringLiteral("press left 128 720") ||
               line == QStringLiteral("release left 128 720");
    };
    EXPECT_TRUE(marker(first)) << first.toStdString();
    // Clicks of slow earlier attempts may still come; all before this one.
    input.click(0.2, 0.9);
    for (QString line = window.next(); line != QStringLiteral("press left 256 720");
         line = window.next()) {
        ASSERT_TRUE(marker(line)) << line.toStdString();
    }
    EXPECT_EQ(window.next(), QStringLiteral("release left 256 720"));

    // Positions are normalized over the shared screen (here the whole 1280x800 monitor).
    input.click(0.25, 0.75);
    EXPECT_EQ(window.next(), QStringLiteral("press left 320 600"));
    EXPECT_EQ(window.next(), QStringLiteral("release left 320 600"));
    input.button(MouseButton::right, true, 0.5, 0.125);
    input.button(MouseButton::right, false, 0.5, 0.125);
    EXPECT_EQ(window.next(), QStringLiteral("press right 640 100"));
    EXPECT_EQ(window.next(), QStringLiteral("release right 640 100"));
    input.shareScreen(QRect(0, 0, 1280, 800));
    input.click(1.0 / 1280 * 917, 1.0 / 800 * 523);
    EXPECT_EQ(window.next(), QStringLiteral("press left 917 523"));
    EXPECT_EQ(window.next(), QStringLiteral("release left 917 523"));

    // Scrolling: whole wheel steps, the remainder carried to the next scroll.
    input.scroll(0.5, 0.5, 0, 60);
    EXPECT_EQ(window.next(), QStringLiteral("wheel 0 -120"));
    input.scroll(0.5, 0.5, 0, 40);  // 10 + 40 carried: one more step down
    EXPECT_EQ(window.next(), QStringLiteral("wheel 0 -120"));
    input.scroll(0.5, 0.5, 0, -50);
    EXPECT_EQ(window.next(), QStringLiteral("wheel 0 120"));

    struct KeyCase {
        const char* name;
        const char* line;
    };
    const KeyCase keys[] = {
        {"enter", "key 1000004 0 \r"},
        {"word_left", "key 1000012 4000000 "},
        {"end", "key 1000011 0 "},
    };
    for (const KeyCase& c : keys) {
        EXPECT_TRUE(input.key(QString::fromLatin1(c.name)));
        EXPECT_EQ(window.next(), QString::fromLatin1(c.line).trimmed()) << c.name;
    }
    EXPECT_FALSE(input.key(QStringLiteral("no_such_key")));
    input.shortcut(QStringLiteral("c"));
    EXPECT_EQ(window.next(), QStringLiteral("key 43 4000000 \u0003"));

    // Text: letters of both levels, digits and punctuation; the keysym picks the level.
    EXPECT_TRUE(input.text(QStringLiteral("Hi 7!")));
    for (const char* line :
         {"key 48 2000000 H", "key 49 0 i", "key 20 0", "key 37 0 7", "key 21 2000000 !"}) {
        EXPECT_EQ(window.next(), QString::fromLatin1(line));
    }
    // A character no keysym carries is reported, and the rest is still typed.
    EXPECT_FALSE(input.text(QStringLiteral("a\u0007b")));
    EXPECT_EQ(window.next(), QStringLiteral("key 41 0 a"));
    EXPECT_EQ(window.next(), QStringLiteral("key 42 0 b"));
    // So is one that no key of the compositor's keyboard map (here US English) gives,
    // which the compositor would drop without a word.
    EXPECT_FALSE(input.text(QStringLiteral("c\u00e9\u20acd")));
    EXPECT_EQ(window.next(), QStringLiteral("key 43 0 c"));
    EXPECT_EQ(window.next(), QStringLiteral("key 44 0 d"));

    // The end of the support session closes the portal session: nothing is posted then.
    input.endControl();
    EXPECT_EQ(input.unavailableReason(), QStringLiteral("user_declined"));
    EXPECT_FALSE(input.text(QStringLiteral("late")));
}

TEST(PortalInput, ARefusedDialogIsADecline) {
    PortalInput input(nullptr, QDBusConnection::sessionBus());
    EXPECT_FALSE(requestAnswering(input, DialogAnswer::cancel));
    EXPECT_EQ(input.unavailableReason(), QStringLiteral("user_declined"));
    EXPECT_TRUE(input.sessionHandle().isEmpty());
}

}  // namespace
}  // namespace quorva

int main(int argc, char** argv) {
    quorva::test::enterWaylandSession(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
