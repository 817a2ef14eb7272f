// Glass to glass through quorva-devstack: our client shares an Xvfb screen (1920 x 1080)
// on which a marker changes every 100 to 133 ms; an @livekit/rtc-node participant
// (watcher.mjs) reads the marker from each decoded frame and reports when each value
// arrived. Both ends read CLOCK_MONOTONIC (steady_clock here, process.hrtime in Node),
// which the run checks before it starts. Baseline, same run: a reliable data packet with
// the marker's value, published by our client right after each change, and its one-way
// time to the same participant. Runs inside the development server's network namespace
// wrapper.
//
// The same again on Wayland, in the same run: the run is also inside a headless GNOME
// session (wayland-session.sh) with one 1920 x 1080 monitor, where a full-screen window
// (quorva_bench_screen_window) draws the marker, and our client shares the monitor through
// the desktop portal and PipeWire. The window reports when it committed each value. The
// portal's dialog is answered through the accessibility bus, as the portal tests do.
#include "interop/interop_support.h"
#include "test_support/event_loop.h"
#include "test_support/network_namespace.h"

#include "input/testing/xvfb_server.h"
#include "portal/portal_screen_capture.h"
#include "portal_dialog.h"
#include "x11/x11_screen_capture.h"
#include "x11/x11_screens.h"

#include <gst/gst.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorva::livekit::interop {
namespace {

// The shared screen's size in pixels; the X server, the Wayland session's monitor and every marker
// position derive from it, and the marker window must report exactly this size.
constexpr int widthPx = 1920;
constexpr int heightPx = 1080;
// Values 1 to 30 are drawn and sent but left out of the figures; only values 31 to 330 are
// measured.
constexpr int warmUp = 30;
constexpr int changeCount = 300;
// Each pause between changes is this plus a random 0 to 33 ms, so 100 to 133 ms.
constexpr auto minGap = 100ms;
constexpr int jitterMs = 33;  // one capture interval, so changes fall at every phase
constexpr double goalP50Ms = 100.0;
// Wayland's p50 glass-to-glass time divided by Xvfb's must be at most this for the goal to count
// as met.
constexpr double waylandGoal = 1.2;
// How long the marker window gets to print its first "shown" line before the run gives up.
constexpr auto windowStart = 120s;  // the compositor's first frame on a loaded machine

// The marker's layout, in fractions of the screen; watcher.mjs reads the same places.
constexpr int bits = 12;
constexpr double rowY = 0.5;
constexpr double firstX = 0.1;
constexpr double stepX = 0.065;
// At 1920 x 1080 the row's top is 540 - 48 = 492, so the squares cover rows 492 to 587.
constexpr int squarePx = 96;
// The same side as unsigned, for the Xlib calls that take unsigned sizes.
constexpr unsigned squareSidePx = squarePx;
constexpr unsigned long greyPixel = 0x808080;

// Nanoseconds on steady_clock. The watcher's "at" values and the window's "drawn" times are
// subtracted from these directly, which is why the clock check in measure comes first.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy, so sorting leaves the caller's order alone. The index is floor(q * n), capped at n
// - 1: with 300 values, q = 0.5 picks index 150 and q = 0.99 picks index 297. An empty input gives
// 0, and the callers' goal and ratio checks test for that.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

// Lets unique_ptr close the display. Because display_ is a member, it closes only after ~Marker's
// body has freed the pixmap and the GC.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

/// Where the marker is drawn.
class MarkerScreen {
public:
    virtual ~MarkerScreen() = default;
    /// Shows `value`; returns when (steady_clock nanoseconds) it was drawn.
    virtual qint64 show(int value) = 0;
};

/// Draws the marker on the root window: `bits` squares, white for a 1 bit, on grey. The
/// squares go to a pixmap first and reach the screen in one copy, so no capture sees a
/// half-drawn value.
class Marker final : public MarkerScreen {
public:
    // Creates a GC and a strip-sized pixmap on the root window, then paints the whole screen grey
    // once. show later touches only the strip, so the rest of the screen stays grey.
    explicit Marker(const QByteArray& displayName)
        : display_(XOpenDisplay(displayName.constData())) {
        if (!display_) {
            throw std::runtime_error("cannot open the X display " + displayName.toStdString());
        }
        root_ = DefaultRootWindow(display_.get());
        gc_ = XCreateGC(display_.get(), root_, 0, nullptr);
        // The pixmap takes the root window's default depth, because XCopyArea needs the source and
        // the destination to share a depth.
        pixmap_ = XCreatePixmap(display_.get(), root_, stripWidthPx, squareSidePx,
                                static_cast<unsigned>(DefaultDepth(display_.get(), 0)));
        XSetForeground(display_.get(), gc_, greyPixel);
        XFillRectangle(display_.get(), root_, gc_, 0, 0, static_cast<unsigned>(widthPx),
                       static_cast<unsigned>(heightPx));
        // Waits until the server has drawn the grey screen, so the first capture sees it.
        XSync(display_.get(), False);
    }
    ~Marker() override {
        XFreePixmap(display_.get(), pixmap_);
        XFreeGC(display_.get(), gc_);
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    /// Returns once the server has drawn it.
    qint64 show(int value) override {
        Display* display = display_.get();
        // Clears the whole strip to grey first, so the margins and the gaps between squares show
        // no pixels from the previous value.
        XSetForeground(display, gc_, greyPixel);
        XFillRectangle(display, pixmap_, gc_, 0, 0, stripWidthPx, squareSidePx);
        for (int bit = 0; bit < bits; ++bit) {
            // Bit 0 is the leftmost square: a 1 bit is white and a 0 bit is black. For example,
            // the value 5 makes squares 0 and 2 white.
            XSetForeground(display, gc_, (value >> bit) & 1 ? 0xffffff : 0x000000);
            // Converts the square's screen position into a pixmap position. For bit 0 that is 192
            // - 96 - 48 = 48, which leaves a 48 px grey margin on the left.
            XFillRectangle(display, pixmap_, gc_, centreX(bit) - stripLeftPx - squarePx / 2, 0,
                           squareSidePx, squareSidePx);
        }
        // The only write to the root window, placed at screen (96, 492).
        XCopyArea(display, pixmap_, root_, gc_, 0, 0, stripWidthPx, squareSidePx, stripLeftPx,
                  static_cast<int>(rowY * heightPx) - squarePx / 2);
        // XSync returns only after the server has handled every request above. The time taken next
        // is therefore after the copy has landed.
        XSync(display, False);
        return nowNs();
    }

private:
    static int centreX(int bit) { return static_cast<int>((firstX + bit * stepX) * widthPx); }
    // 0.1 * 1920 - 96 = 96: the strip starts one square width to the left of bit 0's centre.
    static constexpr int stripLeftPx = static_cast<int>(firstX * widthPx) - squarePx;
    // Gives 11 * 0.065 * 1920 = 1372.8, truncated to 1372, plus 192, which is 1564 px. That covers
    // bit 11's square, which ends at pixmap x 1516.
    static constexpr unsigned stripWidthPx =
        static_cast<unsigned>((bits - 1) * stepX * widthPx) + 2 * squarePx;

    std::unique_ptr<Display, DisplayCloser> display_;
    Window root_ = 0;
    GC gc_ = nullptr;
    Pixmap pixmap_ = 0;
};

/// The marker in a full-screen window on the Wayland session's monitor (same layout).
class WaylandMarker final : public MarkerScreen {
public:
    // Starts the window program in marker mode with the layout constants above, so it draws
    // exactly where watcher.mjs reads. It then blocks until the window reports its size.
    WaylandMarker() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        process_.setProcessEnvironment(environment);
        // The window's stderr goes to ours; stdout stays readable, carrying the "shown" and
        // "drawn" lines.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            QStringLiteral(QUORVA_BENCH_SCREEN_WINDOW),
            {QStringLiteral("marker"), QString::number(bits), QString::number(rowY),
             QString::number(firstX), QString::number(stepX), QString::number(squarePx)});
        const QByteArray shown = readLine(windowStart);
        // A timeout or a crashed window yields an empty line, and any size other than 1920x1080
        // would move the marker. Both cases throw here.
        if (shown != QByteArray("shown ") + QByteArray::number(widthPx) + 'x' +
                         QByteArray::number(heightPx)) {
            throw std::runtime_error("the marker window did not come up full screen: " +
                                     shown.toStdString());
        }
    }
    ~WaylandMarker() override {
        // Closing stdin makes the window's read return 0, and the window then quits. It is killed
        // only if it has not finished after 5 s.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    WaylandMarker(const WaylandMarker&) = delete;
    WaylandMarker& operator=(const WaylandMarker&) = delete;

    /// Returns once the window has committed it, with the time the window read then.
    qint64 show(int value) override {
        // One decimal value per line, the format the window's stdin handler splits on.
        process_.write(QByteArray::number(value) + '\n');
        const QList<QByteArray> fields = readLine(10s).split(' ');
        if (fields.size() != 3 || fields[0] != "drawn" || fields[1].toInt() != value) {
            throw std::runtime_error("the marker window did not draw " + std::to_string(value));
        }
        // The window's own steady_clock reading, taken right after it flushed the area. The pipe
        // delay back to this process is therefore not counted in the latency.
        return fields[2].toLongLong();
    }

private:
    // Blocks without running the event loop. It waits in steps of up to 1 s until a full line
    // arrives, the deadline passes or the process exits, then returns whatever readLine gives,
    // trimmed. A partial line or an empty one is possible.
    QByteArray readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!process_.canReadLine() && std::chrono::steady_clock::now() < deadline &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(1000);
        }
        return process_.readLine().trimmed();
    }

    QProcess process_;
};

/// watcher.mjs, and what it reported.
class Watcher : public QObject {
public:
    Watcher(const QString& url, const QString& token) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setWorkingDirectory(QStringLiteral(QUORVA_INTEROP_DIR));
        // Output arrives in arbitrary chunks, and read reassembles them into lines.
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { read(); });
        process_.start(QStringLiteral(QUORVA_NODE_EXECUTABLE),
                       {QStringLiteral(QUORVA_SCREEN_LATENCY_WATCHER), url, token});
    }
    ~Watcher() override {
        // Closing stdin tells the script to end; it is killed after 5 s if it keeps running.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // One JSON command per line on the script's stdin.
    void send(const Json& command) {
        process_.write(QByteArray::fromStdString(command.dump()) + '\n');
    }

    bool joined = false;
    bool subscribed = false;
    // Zero means the clock question is still unanswered; measure waits on exactly that.
    qint64 clockAtNs = 0;
    // Set to width x height from each marker event, so it reflects the last one received.
    QString size;
    /// Arrival times by value, the first arrival only.
    std::map<int, qint64> markerAtNs;
    std::map<int, qint64> dataAtNs;
    QStringList errors;
    // changed() fires once per output chunk, after all its lines are taken, and wakes the until()
    // predicates in measure.
    RoomEvents events;

private:
    // A partial line stays in buffer_ until its newline comes. Only lines beginning with "@@ " are
    // events; all other stdout is dropped.
    void read() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            if (line.startsWith("@@ ")) {
                take(Json::parse(line.mid(3).toStdString(), nullptr, false));
            }
        }
        events.changed();
    }

    // A missing "at" reads as "0" and a missing "value" as -1.
    void take(const Json& event) {
        if (!event.is_object()) {
            return;
        }
        const std::string name = event.value("event", "");
        const auto at = [&] { return std::stoll(event.value("at", "0")); };
        if (name == "joined") {
            joined = true;
        } else if (name == "subscribed") {
            subscribed = true;
        } else if (name == "clock") {
            clockAtNs = at();
        } else if (name == "marker") {
            // emplace keeps the first arrival of a value. Later frames still showing the same
            // marker do not move its time.
            markerAtNs.emplace(event.value("value", -1), at());
            size =
                QStringLiteral("%1x%2").arg(event.value("width", 0)).arg(event.value("height", 0));
        } else if (name == "data") {
            dataAtNs.emplace(event.value("value", -1), at());
        } else if (name == "error") {
            errors.append(QString::fromStdString(event.value("message", "")));
        }
    }

    QProcess process_;
    QByteArray buffer_;
};

struct Figures {
    std::vector<double> screenMs;
    std::vector<double> dataMs;
    int seen = 0;
    QString size;
    // How long the clock question took; the Node reading is only known to lie within this span.
    double clockCheckMs = 0;
};

/// What to share: a capture and the screen of it that shows the marker.
struct Shared {
    std::shared_ptr<media::ScreenCapture> capture;
    QString sourceId;
};

// The steps run in order: draw 0, watcher joins, clock check, publish the share, wait until value
// 0 is seen, then the timed changes. Every wait throws on timeout except the final drain.
QCoro::Task<> measure(Devstack& server, MarkerScreen& marker, Shared shared, Figures& figures) {
    // Value 0 is on screen before sharing starts, so the first decoded frames carry it, and the
    // wait for value 0 below depends on that.
    marker.show(0);

    Watcher watcher(server.url(), server.token(QStringLiteral("watcher")));
    if (!co_await watcher.events.until([&] { return watcher.joined; }, 30s)) {
        throw std::runtime_error("the SDK participant did not join: " +
                                 watcher.errors.join(' ').toStdString());
    }
    // Both clocks must be CLOCK_MONOTONIC: the Node reading has to fall between two of ours.
    const qint64 askedNs = nowNs();
    watcher.send({{"cmd", "clock"}});
    if (!co_await watcher.events.until([&] { return watcher.clockAtNs != 0; }, 10s)) {
        throw std::runtime_error("the SDK participant did not tell its clock");
    }
    const qint64 answeredNs = nowNs();
    // Example: asked at 5.000000 s and answered at 5.003 s. A Node reading of 5.0015 s passes; one
    // on another clock almost surely falls outside.
    if (watcher.clockAtNs < askedNs || watcher.clockAtNs > answeredNs) {
        throw std::runtime_error("the SDK participant's clock is not CLOCK_MONOTONIC");
    }
    figures.clockCheckMs = static_cast<double>(answeredNs - askedNs) / 1e6;

    RoomOptions roomOptions;
    roomOptions.screenCapture = shared.capture;
    Room room(std::move(roomOptions));
    co_await room.connect(server.url(), server.token(QStringLiteral("sharer")));
    ScreenShareOptions options;
    options.sourceId = shared.sourceId;
    const std::shared_ptr<LocalVideoTrack> track = co_await room.createScreenShareTrack(options);
    co_await room.localParticipant()->publishTrack(track);
    // Seeing value 0 proves the whole video path works before any timed change is drawn.
    if (!co_await watcher.events.until([&] { return watcher.markerAtNs.count(0) != 0; }, 30s)) {
        throw std::runtime_error("the SDK participant saw no marker: " +
                                 watcher.errors.join(' ').toStdString());
    }

    DataPublishOptions toWatcher;
    toWatcher.topic = QStringLiteral("bench.marker");
    // Only the watcher receives the packets, under a topic of their own.
    toWatcher.destinationIdentities = QStringList{QStringLiteral("watcher")};
    std::map<int, qint64> drawnAtNs;
    std::map<int, qint64> sentAtNs;
    const int last = warmUp + changeCount;
    for (int value = 1; value <= last; ++value) {
        drawnAtNs[value] = marker.show(value);
        // Taken just before publishData, so the baseline includes the publish call itself.
        sentAtNs[value] = nowNs();
        co_await room.localParticipant()->publishData(QByteArray::number(value), toWatcher);
        // bounded(34) returns 0 to 33.
        co_await QCoro::sleepFor(
            minGap + std::chrono::milliseconds(QRandomGenerator::global()->bounded(jitterMs + 1)));
    }
    // Waits up to 5 s for the last value on both paths. A timeout is ignored: values that never
    // arrived are simply not counted.
    co_await watcher.events.until(
        [&] { return watcher.markerAtNs.count(last) != 0 && watcher.dataAtNs.count(last) != 0; },
        5s);

    for (int value = warmUp + 1; value <= last; ++value) {
        if (const auto it = watcher.markerAtNs.find(value); it != watcher.markerAtNs.end()) {
            // Example: drawn at 12.000 s and read by the watcher at 12.085 s gives 85.0 ms.
            figures.screenMs.push_back(static_cast<double>(it->second - drawnAtNs[value]) / 1e6);
        }
        if (const auto it = watcher.dataAtNs.find(value); it != watcher.dataAtNs.end()) {
            figures.dataMs.push_back(static_cast<double>(it->second - sentAtNs[value]) / 1e6);
        }
    }
    // Counts measured values only, so it ranges from 0 to 300.
    figures.seen = static_cast<int>(figures.screenMs.size());
    figures.size = watcher.size;
    co_await track->stop();
    co_await room.disconnect();
    co_await room.dispose();
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    // The file's text as is, or "unknown" when it cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

void print(const char* desktop, const Figures& f) {
    const double s50 = quantile(f.screenMs, 0.5);
    const double s99 = quantile(f.screenMs, 0.99);
    const double d50 = quantile(f.dataMs, 0.5);
    const double d99 = quantile(f.dataMs, 0.99);
    std::printf(
        "screen-latency: %d changes of a marker on a %dx%d %s screen, our screen share "
        "(capture, VP8) through quorva-devstack to an @livekit/rtc-node participant's decoded "
        "frames (%s); baseline: a reliable data packet from our client to the same "
        "participant after each change, same run\n",
        changeCount, widthPx, heightPx, desktop, f.size.toLatin1().constData());
    std::printf("  glass to glass  p50 %7.1f ms   p99 %7.1f ms\n", s50, s99);
    std::printf("  data packet     p50 %7.1f ms   p99 %7.1f ms   (baseline)\n", d50, d99);
    // A p50 or p99 of 0 means no data arrived; the ratio then prints as 0 instead of dividing by
    // zero.
    std::printf("  ratio           p50 %7.1f      p99 %7.1f\n", d50 > 0 ? s50 / d50 : 0.0,
                d99 > 0 ? s99 / d99 : 0.0);
    std::printf("  changes seen %d of %d, data packets %zu of %d; clock check %.2f ms\n", f.seen,
                changeCount, f.dataMs.size(), changeCount, f.clockCheckMs);
    std::printf("  load average %s\n", loadAverage().constData());
    std::printf("  goal p50 < %.0f ms: %s\n", goalP50Ms,
                f.seen > 0 && s50 < goalP50Ms ? "met" : "NOT met");
}

// Compares only the screen quantiles. The ratio is 0 when Xvfb has none, which fails the goal as
// long as Wayland saw changes.
void printBeside(const Figures& wayland, const Figures& x11) {
    const auto ratio = [](const Figures& a, const Figures& b, double q) {
        const double base = quantile(b.screenMs, q);
        return base > 0 ? quantile(a.screenMs, q) / base : 0.0;
    };
    const double p50 = ratio(wayland, x11, 0.5);
    std::printf("wayland/x11 glass to glass   p50 %.2f   p99 %.2f\n", p50,
                ratio(wayland, x11, 0.99));
    // Example: Xvfb p50 80 ms and Wayland p50 92 ms give 1.15, which meets the goal.
    std::printf("  goal wayland p50 within %.1fx of x11: %s\n", waylandGoal,
                wayland.seen > 0 && p50 <= waylandGoal ? "met" : "NOT met");
}

/// The portal's screens, with the share dialog answered by a person.
std::vector<media::CaptureScreen> screensAnswering(media::ScreenCapture& capture) {
    // The loop keeps trying to answer the portal's dialog in 2 s attempts while screens() blocks.
    // It ends on the first success, or once the jthread's destructor requests stop as this
    // function returns, after the current attempt.
    const std::jthread person([](const std::stop_token& listed) {
        while (!listed.stop_requested() &&
               !quorva::test::answerShareDialog(quorva::test::DialogAnswer::share, 2s)) {
        }
    });
    return capture.screens();
}

void check(const Figures& figures) {
    // With 300 changes this throws below 150 seen.
    if (figures.seen < changeCount / 2) {
        throw std::runtime_error("fewer than half of the changes were seen");
    }
}

}  // namespace
}  // namespace quorva::livekit::interop

int main(int argc, char** argv) {
    using namespace quorva::livekit::interop;
    namespace media = quorva::livekit::media;
    quorva::test::enterNetworkNamespace(argc, argv);
    // Set before the Wayland session is entered, so the monitor size is in the environment when
    // that happens.
    qputenv("QUORVA_WAYLAND_MONITOR",
            QByteArray::number(widthPx) + 'x' + QByteArray::number(heightPx));
    quorva::test::enterWaylandSession(argc, argv);
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    int status = 0;
    try {
        Devstack server;
        server.start();
        // Runs one measurement with a five-minute limit and turns a coroutine failure back into an
        // exception for the catch below.
        const auto measured = [&](MarkerScreen& marker, Shared shared) {
            Figures figures;
            const auto outcome = quorva::test::run(
                measure(server, marker, std::move(shared), figures), std::chrono::minutes(5));
            if (outcome.error) {
                std::rethrow_exception(outcome.error);
            }
            return figures;
        };

        Figures x11;
        {
            // Xvfb and its Marker live only in this block. The Marker is destroyed first, closing
            // its display before the X server goes away, and both are gone before the Wayland part
            // starts.
            const quorva::test::XvfbServer xvfb(widthPx, heightPx);
            Marker marker(xvfb.displayName());
            x11 = measured(marker, {media::createX11ScreenCapture(xvfb.displayName()),
                                    media::x11::listScreens(xvfb.displayName()).front().name});
        }
        print("Xvfb", x11);
        // Printed before it is checked, so the figures appear even when too few changes were seen.
        check(x11);

        // The full-screen window is up before the portal lists screens, so the shared monitor
        // already shows the grey marker.
        WaylandMarker marker;
        std::shared_ptr<media::ScreenCapture> portal = media::portal::createPortalScreenCapture();
        const std::vector<media::CaptureScreen> screens = screensAnswering(*portal);
        if (screens.empty()) {
            throw std::runtime_error("the portal offers no screen");
        }
        const Figures wayland = measured(marker, {portal, screens.front().id});
        print("Wayland (GNOME, portal)", wayland);
        printBeside(wayland, x11);
        check(wayland);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_screen-latency: %s\n", error.what());
        status = 1;
    }
    // Runs after the try block, by which time the server, the rooms and the captures are
    // destroyed.
    gst_deinit();
    return status;
}
