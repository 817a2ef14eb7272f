// Screen-share cost: CPU seconds per second of wall time of our capture + encode pipeline
// and of the reference pipeline
//   gst-launch-1.0 ximagesrc ! videoconvert ! videoscale ! vp8enc deadline=1
//                  target-bitrate=5000000
// on the same 1920 x 1080 Xvfb screen at 30 frames per second, once with a still screen
// and once with a screen that changes every frame. Each pipeline runs in a process of its
// own (the reference built from its gst-launch description) so its CPU time is read
// from /proc alone; the frames each encodes per second and the X server's share (it
// copies the pixels for both) are printed beside it.
//
// Then our pipeline again on Wayland, capturing through the desktop portal and PipeWire
// from a headless GNOME session (wayland-session.sh, which the whole run is inside) with
// one 1920 x 1080 monitor, on the same content drawn by a full-screen window
// (quorva_bench_screen_window), beside our X11 figures of this run. The portal's dialog
// is answered through the accessibility bus, as the portal tests do.
#include "gst_handles.h"
#include "media_error.h"
#include "portal/portal_screen_capture.h"
#include "screen_stream.h"
#include "x11/x11_screens.h"

#include "input/testing/xvfb_server.h"
#include "portal_dialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <X11/Xlib.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace {

using namespace quorva::livekit;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
constexpr int framesPerSecond = 30;
constexpr int warmUpMs = 3000;
constexpr int measureMs = 10000;
constexpr int startMs = 120000;  // the portal's dialog and a loaded machine
constexpr double waylandGoal = 1.2;

/// CPU seconds (user + system) the process has used so far.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

/// Keeps the whole screen changing every frame: a document scrolling under a moving
/// block, drawn by a thread of this (unmeasured) process.
class Mover {
public:
    explicit Mover(const QByteArray& display) : thread_([this, display] { run(display); }) {}
    ~Mover() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(const QByteArray& displayName) {
        Display* display = XOpenDisplay(displayName.constData());
        if (!display) {
            return;
        }
        const Window root = DefaultRootWindow(display);
        const GC gc = XCreateGC(display, root, 0, nullptr);
        unsigned step = 0;
        while (!stop_) {
            // Scroll up by 8 lines and draw a new band of "text" at the bottom.
            XCopyArea(display, root, root, gc, 0, 8, screenWidth, screenHeight - 8, 0, 0);
            for (int x = 0; x < screenWidth; x += 12) {
                XSetForeground(display, gc, ((x * 2654435761U) ^ (step * 40503U)) & 0xffffff);
                XFillRectangle(display, root, gc, x, screenHeight - 8, 9, 7);
            }
            XSetForeground(display, gc, (step * 0x10101U) & 0xffffff);
            XFillRectangle(display, root, gc, static_cast<int>((step * 17) % (screenWidth - 300)),
                           static_cast<int>((step * 11) % (screenHeight - 300)), 300, 300);
            XSync(display, False);
            ++step;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / framesPerSecond));
        }
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void paintStill(const QByteArray& displayName) {
    Display* display = XOpenDisplay(displayName.constData());
    const Window root = DefaultRootWindow(display);
    const GC gc = XCreateGC(display, root, 0, nullptr);
    for (int y = 0; y < screenHeight; y += 20) {
        for (int x = 0; x < screenWidth; x += 40) {
            XSetForeground(display, gc, ((x * 31U) ^ (y * 17U)) * 2654435761U & 0xffffff);
            XFillRectangle(display, root, gc, x, y, 36, 16);
        }
    }
    XSync(display, False);
    XFreeGC(display, gc);
    XCloseDisplay(display);
}

std::atomic<int> capturedFrames{0};
std::atomic<int> encodedFrames{0};

GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer counter) {
    ++*static_cast<std::atomic<int>*>(counter);
    return GST_PAD_PROBE_OK;
}

/// Child mode: counts the frames `capture` and `encoder` put out and reports both on
/// standard output every 100 ms until killed.
int reportFrames(QCoreApplication& app, GstElement* capture, GstElement* encoder) {
    const quorva::gst::GstPadPtr captured(gst_element_get_static_pad(capture, "src"));
    gst_pad_add_probe(captured.get(), GST_PAD_PROBE_TYPE_BUFFER, &countFrame, &capturedFrames,
                      nullptr);
    const quorva::gst::GstPadPtr encoded(gst_element_get_static_pad(encoder, "src"));
    gst_pad_add_probe(encoded.get(), GST_PAD_PROBE_TYPE_BUFFER, &countFrame, &encodedFrames,
                      nullptr);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] {
        std::printf("frames %d %d\n", capturedFrames.load(), encodedFrames.load());
        std::fflush(stdout);
    });
    timer.start(100);
    return app.exec();
}

/// The portal's screens, with the share dialog answered by a person (unless the restore
/// token spares it).
std::vector<media::CaptureScreen> screensAnswering(media::ScreenCapture& capture) {
    const std::jthread person([](const std::stop_token& listed) {
        while (!listed.stop_requested() &&
               !quorva::test::answerShareDialog(quorva::test::DialogAnswer::share,
                                                std::chrono::seconds(2))) {
        }
    });
    return capture.screens();
}

/// Child mode: our pipeline on the X display `where` (--ours) or on the Wayland session's
/// monitor through the portal, keeping the restore token in the file `where` (--ours-wayland).
int runOurs(int argc, char** argv, const QByteArray& mode, const QByteArray& where) {
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    try {
        std::unique_ptr<media::ScreenCapture> capture;
        media::ScreenShareSettings settings;
        if (mode == "--ours") {
            qputenv("DISPLAY", where);
            capture = media::ScreenCapture::create();
            settings.sourceId = media::x11::listScreens(where).front().name;
        } else {
            capture = media::portal::createPortalScreenCapture(
                media::portal::RestoreTokenStore(QString::fromLocal8Bit(where)));
            const std::vector<media::CaptureScreen> screens = screensAnswering(*capture);
            if (screens.empty()) {
                std::cerr << "bench_screenshare: the portal offers no screen\n";
                return 1;
            }
            settings.sourceId = screens.front().id;
        }
        media::ScreenStream screen = media::createScreenStream(*capture, settings);
        // Starts under the event loop; a capture that refuses ends this child.
        [](media::RtpStream& stream) -> QCoro::Task<> {
            try {
                auto starting = stream.start();
                co_await std::move(starting);
            } catch (const media::MediaError& error) {
                std::cerr << "bench_screenshare: " << error.what() << "\n";
                QCoreApplication::exit(1);
            }
        }(*screen.stream);
        return reportFrames(app, screen.stream->element("screen-capture").get(),
                            screen.stream->element("encoder").get());
    } catch (const media::MediaError& error) {
        std::cerr << "bench_screenshare: " << error.what() << "\n";
        return 1;
    }
}

/// Child mode: the reference pipeline, as gst-launch-1.0 would build it.
int runReference(int argc, char** argv, const QByteArray& display) {
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const QString description =
        QStringLiteral(
            "ximagesrc name=capture display-name=%1 ! video/x-raw,framerate=%2/1 ! videoconvert ! "
            "videoscale ! video/x-raw,width=%3,height=%4 ! vp8enc name=encoder "
            "deadline=1 target-bitrate=5000000 ! fakesink")
            .arg(QString::fromLatin1(display))
            .arg(framesPerSecond)
            .arg(screenWidth)
            .arg(screenHeight);
    const quorva::gst::GstElementPtr pipeline(GST_ELEMENT(
        gst_object_ref_sink(gst_parse_launch(description.toUtf8().constData(), nullptr))));
    const quorva::gst::GstElementPtr encoder(
        gst_bin_get_by_name(GST_BIN(pipeline.get()), "encoder"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    const quorva::gst::GstElementPtr capture(
        gst_bin_get_by_name(GST_BIN(pipeline.get()), "capture"));
    const int result = reportFrames(app, capture.get(), encoder.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return result;
}

struct Figure {
    double process = 0;  // CPU seconds per second
    double xServer = 0;
    double captured = 0;  // frames captured per second
    double encoded = 0;   // frames encoded per second
    /// CPU milliseconds per captured and per encoded frame: on a busy machine a pipeline
    /// that falls behind captures and encodes fewer frames, which flatters its CPU s/s.
    double perCapturedMs() const { return captured > 0 ? 1000 * process / captured : 0; }
    double perEncodedMs() const { return encoded > 0 ? 1000 * process / encoded : 0; }
};

struct Counts {
    int captured = 0;
    int encoded = 0;
};

/// The last frame counts the child reported.
Counts lastCounts(QProcess& child) {
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    if (lines.isEmpty()) {
        return {};
    }
    const QList<QByteArray> fields = lines.back().split(' ');
    return {fields.value(1).toInt(), fields.value(2).toInt()};
}

Figure measure(QProcess& pipeline, qint64 xServerPid) {
    // The warm-up starts with the first frame: on Wayland the cast starts after the dialog.
    QElapsedTimer starting;
    starting.start();
    while (pipeline.state() == QProcess::Running && starting.elapsed() < startMs &&
           lastCounts(pipeline).captured == 0) {
        pipeline.waitForReadyRead(1000);
    }
    QThread::msleep(warmUpMs);
    const double startProcess = cpuSeconds(pipeline.processId());
    const double startServer = cpuSeconds(xServerPid);
    pipeline.waitForReadyRead(1000);
    const Counts start = lastCounts(pipeline);
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(measureMs);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    pipeline.waitForReadyRead(1000);
    const Counts end = lastCounts(pipeline);
    Figure figure{(cpuSeconds(pipeline.processId()) - startProcess) / seconds,
                  (cpuSeconds(xServerPid) - startServer) / seconds,
                  (end.captured - start.captured) / seconds,
                  (end.encoded - start.encoded) / seconds};
    if (pipeline.state() != QProcess::Running) {
        std::cerr << "bench_screenshare: a pipeline stopped early: "
                  << pipeline.readAllStandardError().toStdString() << "\n";
    }
    pipeline.kill();
    pipeline.waitForFinished(5000);
    return figure;
}

/// The content window on the Wayland monitor, for as long as it lives.
class ContentWindow {
public:
    explicit ContentWindow(const char* content) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(QUORVA_BENCH_SCREEN_WINDOW), {QString::fromLatin1(content)});
        while (!process_.canReadLine() && process_.waitForReadyRead(startMs)) {
        }
        if (!process_.readLine().startsWith("shown ")) {
            throw std::runtime_error("the content window did not come up");
        }
    }
    ~ContentWindow() {
        process_.kill();
        process_.waitForFinished();
    }
    ContentWindow(const ContentWindow&) = delete;
    ContentWindow& operator=(const ContentWindow&) = delete;

private:
    QProcess process_;
};

}  // namespace

int main(int argc, char** argv) {
    // Both desktops in one run: Xvfb beside a headless GNOME session with the monitor as
    // big as the X screen.
    if (argc == 1) {
        qputenv("QUORVA_WAYLAND_MONITOR",
                QByteArray::number(screenWidth) + 'x' + QByteArray::number(screenHeight));
        quorva::test::enterWaylandSession(argc, argv);
    }
    if (argc == 3 && (QByteArray(argv[1]) == "--ours" || QByteArray(argv[1]) == "--ours-wayland")) {
        return runOurs(1, argv, argv[1], argv[2]);
    }
    if (argc == 3 && QByteArray(argv[1]) == "--reference") {
        return runReference(1, argv, argv[2]);
    }
    QCoreApplication app(argc, argv);
    const quorva::test::XvfbServer server(screenWidth, screenHeight);
    const QByteArray display = server.displayName();
    const qint64 serverPid = server.processId();

    // The X11 pipelines see only the X display; the Wayland one sees the session.
    QProcessEnvironment onX11 = QProcessEnvironment::systemEnvironment();
    onX11.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    onX11.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    onX11.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const auto child = [&](const char* mode) {
        QProcess process;
        process.setProcessEnvironment(onX11);
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(mode), QString::fromLatin1(display)});
        process.waitForStarted();
        return measure(process, serverPid);
    };
    const auto ours = [&] { return child("--ours"); };
    const auto reference = [&] { return child("--reference"); };
    const auto report = [](const char* content, const Figure& ourFigure, const Figure& base) {
        for (const auto& [name, figure] :
             {std::pair{"ours", ourFigure}, std::pair{"reference", base}}) {
            std::printf(
                "%-7s %-9s %.3f CPU s/s; captured %4.1f frames/s (%.1f CPU ms each), "
                "encoded %4.1f (%.1f CPU ms each); X server %.3f CPU s/s\n",
                content, name, figure.process, figure.captured, figure.perCapturedMs(),
                figure.encoded, figure.perEncodedMs(), figure.xServer);
        }
        std::printf("%-7s ratio %.2f; per captured frame %.2f; per encoded frame %.2f\n", content,
                    ourFigure.process / base.process,
                    ourFigure.perCapturedMs() / base.perCapturedMs(),
                    ourFigure.perEncodedMs() / base.perEncodedMs());
    };

    std::printf("screen share, %dx%d at %d fps on Xvfb, %d s per pipeline after %d s warm-up\n",
                screenWidth, screenHeight, framesPerSecond, measureMs / 1000, warmUpMs / 1000);
    paintStill(display);
    const Figure stillOurs = ours();
    const Figure stillReference = reference();
    report("still", stillOurs, stillReference);
    Figure movingOurs;
    Figure movingReference;
    {
        const Mover mover(display);
        movingOurs = ours();
        movingReference = reference();
    }
    report("moving", movingOurs, movingReference);
    std::printf(
        "goal: ratio <= 0.30 still, <= 0.80 moving (on a machine where both keep up "
        "with %d fps; otherwise compare per captured frame for still content and per "
        "encoded frame for moving content)\n",
        framesPerSecond);

    // Our pipeline on Wayland. The token the first cast leaves spares the second its dialog.
    const QTemporaryDir tokens;
    const qint64 compositorPid = qEnvironmentVariableIntValue("QUORVA_WAYLAND_COMPOSITOR_PID");
    const auto onWayland = [&](const char* content) {
        const ContentWindow window(content);
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--ours-wayland"),
                       tokens.filePath(QStringLiteral("screen-cast-token"))});
        process.waitForStarted();
        return measure(process, compositorPid);
    };
    Figure stillWayland;
    Figure movingWayland;
    try {
        stillWayland = onWayland("still");
        movingWayland = onWayland("moving");
    } catch (const std::exception& error) {
        std::cerr << "bench_screenshare: " << error.what() << "\n";
        return 1;
    }
    std::printf(
        "\nour screen share on Wayland (desktop portal, PipeWire; headless GNOME session, "
        "%dx%d monitor) beside X11 (Xvfb) above, same content and frame rate\n",
        screenWidth, screenHeight);
    for (const auto& [content, wayland, x11] : {std::tuple{"still", stillWayland, stillOurs},
                                                std::tuple{"moving", movingWayland, movingOurs}}) {
        std::printf(
            "%-7s wayland %.3f CPU s/s; captured %4.1f frames/s (%.1f CPU ms each), "
            "encoded %4.1f (%.1f CPU ms each); compositor %.3f CPU s/s\n",
            content, wayland.process, wayland.captured, wayland.perCapturedMs(), wayland.encoded,
            wayland.perEncodedMs(), wayland.xServer);
        std::printf(
            "%-7s wayland/x11 ratio %.2f; per captured frame %.2f; per encoded frame %.2f; "
            "compositor/X server %.2f\n",
            content, wayland.process / x11.process, wayland.perCapturedMs() / x11.perCapturedMs(),
            wayland.perEncodedMs() / x11.perEncodedMs(), wayland.xServer / x11.xServer);
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    std::printf("goal: wayland/x11 ratio <= %.1f, still and moving (load average %s)\n",
                waylandGoal,
                load.open(QIODevice::ReadOnly) ? load.readAll().trimmed().constData() : "unknown");
    return 0;
}
