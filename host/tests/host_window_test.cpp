// The host's main window on a real X server: the App's view goes in without moving the
// window, the pointer channel answers, the services are registered in order, closing
// the program's window ends the program, and missing media plug-ins are named at start-up
// in the system language.
#include "input/testing/xvfb_server.h"
#include "main_window.h"
#include "pointer_channel.h"
#include "service/update_check.h"
#include "strings/strings.h"
#include "ui/support_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::Literals::StringLiterals;

namespace quorva::host {
namespace {

TEST(HostWindow, HoldsTheAppInAWindowThatKeepsItsFrame) {
    MainWindow window;
    window.move(10, 20);
    const QRect before = window.geometry();
    window.awake();
    // Installing the view did not move it; the App then readied and centred it.
    EXPECT_NE(window.contentArea()->findChild<SupportApp*>(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(before.size(), QSize(460, 600));
    EXPECT_EQ(window.windowTitle(), u"quorva Support"_s);
    EXPECT_EQ(window.size(), QSize(460, 600));
    EXPECT_EQ(window.minimumSize(), QSize(380, 200));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.pos(),
              QPoint(area.x() + (area.width() - 460) / 2, area.y() + (area.height() - 600) / 2));
    EXPECT_TRUE(window.isActiveWindow() || QTest::qWaitForWindowActive(&window));
}

TEST(HostWindow, RegistersTheServicesInOrderAfterThePointerChannel) {
    MainWindow window;
    window.awake();
    EXPECT_TRUE(window.channels().hasChannel(QString::fromLatin1(pointerChannelName)));
    const std::vector<PluginRole> expected{
        PluginRole::filePicker,   PluginRole::roomClient, PluginRole::screens,  PluginRole::windows,
        PluginRole::desktopInput, PluginRole::keepAwake,  PluginRole::clipboard};
    EXPECT_EQ(window.registry().order(), expected);

    std::optional<MethodReply> reply;
    window.channels().invokeMethod(QString::fromLatin1(pointerChannelName), u"showDot"_s,
                                   {{u"x"_s, 0.5}, {u"y"_s, 0.5}},
                                   [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::success);
    ASSERT_NE(window.overlay().window(), nullptr);
    EXPECT_TRUE(window.overlay().window()->isVisible());
}

/// The process id a window was made by (_NET_WM_PID), or 0.
long windowPid(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
        data) {
        if (count == 1 && format == 32)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

/// The top-level window named `name` that process `pid` made, or 0.
Window findWindow(Display* display, const char* name, long pid) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::string(title) == name && windowPid(display, children[i]) == pid)
                found = children[i];
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    return found;
}

TEST(HostProgram, ClosingTheMainWindowEndsTheProgram) {
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QUORVA_SUPPORT_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (window = findWindow(display, "quorva Support",
                                        static_cast<long>(program.processId()))) != 0;
        },
        10000));

    // What a window manager sends when the close button is clicked.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);

    EXPECT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    if (program.state() != QProcess::NotRunning)
        program.kill();
}

#ifdef QUORVA_HAS_ROOM_CLIENT
TEST(HostProgram, NamesMissingMediaPluginsInTheSystemLanguage) {
    // GStreamer with no plug-ins at all, and a registry of its own so the user's stays.
    QTemporaryDir gstreamer;
    ASSERT_TRUE(gstreamer.isValid());
    ASSERT_TRUE(QDir(gstreamer.path()).mkdir(u"plugins"_s));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GST_PLUGIN_SYSTEM_PATH_1_0"_s, gstreamer.filePath(u"plugins"_s));
    environment.insert(u"GST_PLUGIN_PATH_1_0"_s, gstreamer.filePath(u"plugins"_s));
    environment.insert(u"GST_REGISTRY_1_0"_s, gstreamer.filePath(u"registry.bin"_s));
    environment.remove(u"GST_PLUGIN_PATH"_s);
    environment.remove(u"GST_PLUGIN_SYSTEM_PATH"_s);
    environment.insert(u"LC_ALL"_s, u"de_DE.UTF-8"_s);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(QUORVA_SUPPORT_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    // The message goes to stderr before the message box opens; the last line names the
    // last element checked.
    const QByteArray last = "volume (gstreamer1.0-plugins-base)\n";
    QByteArray errors;
    while (!errors.endsWith(last) && program.waitForReadyRead(30000))
        errors += program.readAll();
    program.kill();
    program.waitForFinished(10000);

    const QString text = QString::fromUtf8(errors);
    EXPECT_TRUE(text.contains(u"quorva-support: "_s + S::german().mediaMissing + u"\n"_s))
        << errors.toStdString();
    EXPECT_TRUE(text.contains(u"\nwebrtcbin (gstreamer1.0-plugins-bad)\n"_s))
        << errors.toStdString();
    EXPECT_TRUE(text.contains(u"\nnicesrc (gstreamer1.0-nice)\n"_s)) << errors.toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromLatin1(last))) << errors.toStdString();
}
#endif

}  // namespace
}  // namespace quorva::host

int main(int argc, char** argv) {
    std::optional<quorva::test::XvfbServer> xvfb;
    xvfb.emplace();
    xvfb->makeDefaultDisplay();
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
        // The App's update check, started by each window, finishes (refused on loopback)
        // before the process ends.
        if (!QTest::qWaitFor([] { return quorva::runningUpdateChecks() == 0; }, 30'000)) {
            status = 1;
        }
    }
    return status;
}
