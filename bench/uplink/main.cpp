// The screen share over a narrow uplink: our client shares a 1920 x 1080 Xvfb screen on
// which content keeps moving and a marker changes every 100 to 133 ms, from a network
// namespace of its own whose only way out is an emulated link (uplink-net.sh): tc's tbf
// shapes the client's sending side to 1, 2 or 5 Mbit/s, and a delay line adds 20 ms
// each way (the kernel here has no netem). quorva-devstack and an @livekit/rtc-node
// subscriber (screen-latency/watcher.mjs) sit on the server's side. The subscriber
// measures glass to glass from the marker, its decoded frame rate, and the round trip
// of a reliable data packet that our client returns (the control path). Each rate runs
// with the adaptive encoder and with the baseline, the fixed 5 Mbit/s encoder (the
// stream's adapter removed, so it ignores what the path says), in the same run. The
// 5 Mbit/s runs then step down to 1 Mbit/s and report the longest stall that follows.
#include "interop/interop_support.h"
#include "screen_watch.h"
#include "test_support/event_loop.h"

#include "input/testing/xvfb_server.h"
#include "rtp_stream.h"
#include "x11/x11_screens.h"

#include <gst/gst.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorva::livekit::interop {
namespace {

using bench::loadAverage;
using bench::Marker;
using bench::nowNs;
using bench::quantile;
using bench::Watcher;

constexpr int widthPx = 1920;
constexpr int heightPx = 1080;
constexpr const char* oneWayDelayMs = "20";
constexpr int ratesKbps[] = {1'000, 2'000, 5'000};
constexpr int stepFromKbps = 5'000;
constexpr int stepToKbps = 1'000;
// tbf's bucket and its queue: the longest a packet may wait before it is dropped.
constexpr const char* tbfBurst = "8kb";
constexpr const char* tbfQueue = "300ms";
constexpr auto warmUp = 10s;
constexpr auto window = 20s;
constexpr auto afterStep = 15s;
constexpr auto minGap = 100ms;
constexpr int jitterMs = 33;  // one capture interval, so changes fall at every phase
constexpr int pingEveryMs = 200;
constexpr double goalGlassP95Ms = 400;
constexpr double goalControlP95Ms = 150;
constexpr double goalStallMs = 1'000;

double toMs(qint64 ns) {
    return static_cast<double>(ns) / 1e6;
}

qint64 toNs(std::chrono::milliseconds duration) {
    return std::chrono::nanoseconds(duration).count();
}

struct XImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

/// Content that keeps the encoder busy, as a playing video or a page scrolled fast
/// would: the screen above and below the marker is a grid of 32-pixel blocks, and every
/// frame one in changedShare of them gets a new patch of coloured cells.
class Motion {
public:
    Motion(const QByteArray& displayName, int clearTopPx, int clearBottomPx)
        : display_(bench::openDisplay(displayName)) {
        Display* display = display_.get();
        root_ = DefaultRootWindow(display);
        gc_ = XCreateGC(display, root_, 0, nullptr);
        const int screen = DefaultScreen(display);
        noise_ = XCreatePixmap(display, root_, noisePx, noisePx,
                               static_cast<unsigned>(DefaultDepth(display, screen)));
        // Cells of random colour, copied at any offset: sharp edges across the encoder's
        // blocks, but not the pure noise no encoder could ever squeeze.
        std::vector<char> pixels(static_cast<std::size_t>(noisePx) * noisePx * 4);
        std::unique_ptr<XImage, XImageDestroyer> image(
            XCreateImage(display, DefaultVisual(display, screen),
                         static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                         pixels.data(), noisePx, noisePx, 32, 0));
        if (!image) {
            throw std::runtime_error("cannot make the noise image");
        }
        QRandomGenerator random(7);
        for (unsigned y = 0; y < noisePx; y += cellPx) {
            for (unsigned x = 0; x < noisePx; x += cellPx) {
                const unsigned long colour = random.bounded(0x1000000U);
                for (unsigned dy = 0; dy < cellPx; ++dy) {
                    for (unsigned dx = 0; dx < cellPx; ++dx) {
                        XPutPixel(image.get(), static_cast<int>(x + dx), static_cast<int>(y + dy),
                                  colour);
                    }
                }
            }
        }
        XPutImage(display, noise_, gc_, image.get(), 0, 0, 0, 0, noisePx, noisePx);
        // The pixels belong to the vector, not to the image that XDestroyImage frees.
        image->data = nullptr;
        constexpr int block = blockPx;
        for (int y = 0; y + block <= clearTopPx; y += block) {
            addRow(y);
        }
        for (int y = clearBottomPx + block; y + block <= heightPx; y += block) {
            addRow(y);
        }
        XSync(display, False);
    }
    ~Motion() {
        XFreePixmap(display_.get(), noise_);
        XFreeGC(display_.get(), gc_);
    }
    Motion(const Motion&) = delete;
    Motion& operator=(const Motion&) = delete;

    /// One frame's change.
    void step() {
        Display* display = display_.get();
        for (std::size_t i = 0; i < blocks_.size() / changedShare; ++i) {
            const auto& [x, y] = blocks_[random_.bounded(static_cast<quint32>(blocks_.size()))];
            XCopyArea(display, noise_, root_, gc_,
                      static_cast<int>(random_.bounded(noisePx - blockPx)),
                      static_cast<int>(random_.bounded(noisePx - blockPx)), blockPx, blockPx, x, y);
        }
        XFlush(display);
    }

private:
    static constexpr unsigned noisePx = 512;
    static constexpr unsigned cellPx = 16;
    static constexpr unsigned blockPx = 32;
    static constexpr std::size_t changedShare = 64;

    void addRow(int y) {
        for (int x = 0; x + static_cast<int>(blockPx) <= widthPx; x += blockPx) {
            blocks_.emplace_back(x, y);
        }
    }

    bench::DisplayPtr display_;
    Window root_ = 0;
    GC gc_ = nullptr;
    Pixmap noise_ = 0;
    std::vector<std::pair<int, int>> blocks_;
    QRandomGenerator random_{11};
};

enum class Encoder { fixed, adaptive };

const char* nameOf(Encoder encoder) {
    return encoder == Encoder::fixed ? "fixed" : "adaptive";
}

/// Shapes the uplink to `kbps` from now on.
void shapeUplink(int kbps) {
    const QString device = qEnvironmentVariable("QUORVA_UPLINK_DEVICE");
    const int status = QProcess::execute(
        QStringLiteral("tc"),
        {QStringLiteral("qdisc"), QStringLiteral("replace"), QStringLiteral("dev"), device,
         QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"),
         QStringLiteral("%1kbit").arg(kbps), QStringLiteral("burst"), QLatin1String(tbfBurst),
         QStringLiteral("latency"), QLatin1String(tbfQueue)});
    if (status != 0) {
        throw std::runtime_error("tc could not shape " + device.toStdString());
    }
}

/// What the uplink's tbf has carried and dropped so far.
struct LinkCount {
    qint64 bytes = 0;
    qint64 packets = 0;
    qint64 drops = 0;
};

LinkCount countUplink() {
    QProcess tc;
    tc.start(QStringLiteral("tc"),
             {QStringLiteral("-s"), QStringLiteral("-j"), QStringLiteral("qdisc"),
              QStringLiteral("show"), QStringLiteral("dev"),
              qEnvironmentVariable("QUORVA_UPLINK_DEVICE")});
    tc.waitForFinished(10'000);
    const Json qdiscs = Json::parse(tc.readAllStandardOutput().toStdString(), nullptr, false);
    for (const Json& qdisc : qdiscs.is_array() ? qdiscs : Json::array()) {
        if (qdisc.value("kind", "") == "tbf") {
            return {qdisc.value("bytes", qint64{0}), qdisc.value("packets", qint64{0}),
                    qdisc.value("drops", qint64{0})};
        }
    }
    throw std::runtime_error("tc shows no tbf on the uplink");
}

QStringList inServerNamespace() {
    return {QStringLiteral("nsenter"),
            QStringLiteral("--net=") + qEnvironmentVariable("QUORVA_UPLINK_SERVER_NETNS")};
}

struct Figures {
    int rateKbps = 0;
    Encoder encoder = Encoder::fixed;
    std::vector<double> glassMs;
    int markersDrawn = 0;
    double framesPerSecond = 0;
    std::vector<double> controlMs;
    int pingsSent = 0;
    std::optional<double> stallMs;
    QString size;
    /// What the encoder was told to make when the window ended.
    VideoSendingStats sending;
    /// What the uplink carried in the window, and how many packets it dropped.
    double linkKbps = 0;
    qint64 linkDrops = 0;
};

/// Returns every ping on "bench.ping" to its sender on "bench.pong" until `stop`.
QCoro::Task<> answerPings(Room& room, RoomEvents& events, const bool& stop) {
    std::size_t next = 0;
    DataPublishOptions pong;
    pong.topic = QStringLiteral("bench.pong");
    while (!stop) {
        co_await events.until([&] { return stop || events.data.size() > next; }, 1s);
        while (!stop && next < events.data.size()) {
            const RoomEvents::Data ping = events.data[next++];
            if (ping.topic == QLatin1String("bench.ping")) {
                pong.destinationIdentities = QStringList{ping.sender};
                co_await room.localParticipant()->publishData(ping.payload, pong);
            }
        }
    }
}

QCoro::Task<> measure(Devstack& server, const QByteArray& display, Figures& figures) {
    const bool step = figures.rateKbps == stepFromKbps;
    shapeUplink(figures.rateKbps);
    Marker marker(display, widthPx, heightPx);
    marker.show(0);
    Motion motion(display, marker.topPx(), marker.bottomPx());

    Watcher watcher(QStringLiteral(QUORVA_SCREEN_LATENCY_WATCHER), server.url(),
                    server.token(QStringLiteral("watcher")), inServerNamespace());
    co_await watcher.joinAndCheckClock();

    Room room(roomyOptions());
    RoomEvents roomEvents(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("sharer")));
    ScreenShareOptions options;
    options.sourceId = media::x11::listScreens(display).front().name;
    const std::shared_ptr<LocalVideoTrack> track = co_await room.createScreenShareTrack(options);
    if (figures.encoder == Encoder::fixed) {
        // Without an adapter the stream ignores the targets the path feedback sets.
        track->stream()->setAdapter({});
    }
    co_await room.localParticipant()->publishTrack(track);
    if (!co_await watcher.events.until([&] { return watcher.markerAtNs.count(0) != 0; }, 60s)) {
        throw std::runtime_error("the SDK participant saw no marker: " +
                                 watcher.errors.join(' ').toStdString());
    }
    bool stop = false;
    auto answering = answerPings(room, roomEvents, stop);
    watcher.send({{"cmd", "frames"}});
    watcher.send({{"cmd", "ping"}, {"to", "sharer"}, {"everyMs", pingEveryMs}});
    QTimer moving;
    moving.setTimerType(Qt::PreciseTimer);
    QObject::connect(&moving, &QTimer::timeout, &moving, [&motion] { motion.step(); });
    moving.start(33);

    const qint64 windowStartNs = nowNs() + toNs(warmUp);
    const qint64 windowEndNs = windowStartNs + toNs(window);
    const qint64 endNs = step ? windowEndNs + toNs(afterStep) : windowEndNs;
    std::optional<qint64> steppedAtNs;
    std::map<int, qint64> drawnAtNs;
    std::optional<LinkCount> atWindowStart;
    std::optional<LinkCount> atWindowEnd;
    for (int value = 1; nowNs() < endNs; ++value) {
        if (!atWindowStart && nowNs() >= windowStartNs) {
            atWindowStart = countUplink();
        }
        if (!atWindowEnd && nowNs() >= windowEndNs) {
            atWindowEnd = countUplink();
            figures.sending = track->sendingStats().value_or(VideoSendingStats{});
        }
        if (step && !steppedAtNs && nowNs() >= windowEndNs) {
            shapeUplink(stepToKbps);
            steppedAtNs = nowNs();
        }
        marker.show(value);
        drawnAtNs[value] = nowNs();
        co_await QCoro::sleepFor(
            minGap + std::chrono::milliseconds(QRandomGenerator::global()->bounded(jitterMs + 1)));
    }
    moving.stop();
    if (!atWindowEnd) {
        atWindowEnd = countUplink();
        figures.sending = track->sendingStats().value_or(VideoSendingStats{});
    }
    if (atWindowStart) {
        figures.linkKbps = static_cast<double>(atWindowEnd->bytes - atWindowStart->bytes) * 8 /
                           1000 / std::chrono::duration<double>(window).count();
        figures.linkDrops = atWindowEnd->drops - atWindowStart->drops;
    }
    // What is still on its way.
    co_await QCoro::sleepFor(2s);
    stop = true;
    roomEvents.changed();
    co_await std::move(answering);

    // A marker reached the glass when it, or any later one, was first decoded: a frame
    // that shows a later value has shown this one's change too.
    std::optional<qint64> firstLaterNs;
    for (auto it = drawnAtNs.rbegin(); it != drawnAtNs.rend(); ++it) {
        if (const auto seen = watcher.markerAtNs.find(it->first);
            seen != watcher.markerAtNs.end()) {
            firstLaterNs = std::min(firstLaterNs.value_or(seen->second), seen->second);
        }
        if (it->second >= windowStartNs && it->second < windowEndNs) {
            ++figures.markersDrawn;
            if (firstLaterNs) {
                figures.glassMs.push_back(toMs(*firstLaterNs - it->second));
            }
        }
    }
    const auto frames =
        std::count_if(watcher.frameAtNs.begin(), watcher.frameAtNs.end(),
                      [&](qint64 at) { return at >= windowStartNs && at < windowEndNs; });
    figures.framesPerSecond =
        static_cast<double>(frames) / std::chrono::duration<double>(window).count();
    for (const auto& [at, ms] : watcher.roundTrips) {
        if (at >= windowStartNs && at < windowEndNs) {
            figures.controlMs.push_back(ms);
        }
    }
    figures.pingsSent = static_cast<int>(toMs(windowEndNs - windowStartNs) / pingEveryMs);
    if (steppedAtNs) {
        // The longest time without a decoded frame, counting from the step to the end.
        qint64 lastNs = *steppedAtNs;
        qint64 longestNs = 0;
        for (const qint64 at : watcher.frameAtNs) {
            if (at > lastNs && at <= endNs) {
                longestNs = std::max(longestNs, at - lastNs);
                lastNs = at;
            }
        }
        longestNs = std::max(longestNs, endNs - lastNs);
        figures.stallMs = toMs(longestNs);
    }
    figures.size = watcher.size;
    co_await track->stop();
    co_await room.disconnect();
    co_await room.dispose();
}

/// `q` of `values` in milliseconds, or "none" when nothing was measured.
std::string milliseconds(const std::vector<double>& values, double q) {
    if (values.empty()) {
        return "   none   ";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%7.1f ms", quantile(values, q));
    return text;
}

/// value / baseline, or "n/a" when either is missing.
std::string ratio(double value, double baseline) {
    if (value <= 0 || baseline <= 0) {
        return "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value / baseline);
    return text;
}

void printRow(const Figures& f) {
    std::printf(
        "  %-9s %s %s %8.1f %s %s  %4zu/%-4d %5zu/%-4d %6.0f kbit/s %5lld   %6.0f "
        "kbit/s %2d fps\n",
        nameOf(f.encoder), milliseconds(f.glassMs, 0.5).c_str(),
        milliseconds(f.glassMs, 0.95).c_str(), f.framesPerSecond,
        milliseconds(f.controlMs, 0.5).c_str(), milliseconds(f.controlMs, 0.95).c_str(),
        f.glassMs.size(), f.markersDrawn, f.controlMs.size(), f.pingsSent, f.linkKbps,
        static_cast<long long>(f.linkDrops), f.sending.bitrateBps / 1000.0,
        f.sending.framesPerSecond);
}

void print(const std::vector<Figures>& all) {
    std::printf(
        "uplink: a %dx%d Xvfb screen with moving content and a marker, our screen share "
        "(capture, VP8) from its own network namespace over an uplink shaped by tc tbf (burst "
        "%s, queue %s) with 40 ms round trip added by a user-space delay line (20 ms each way; "
        "this kernel has no netem), to quorva-devstack and an @livekit/rtc-node subscriber "
        "(decoded %s) on the server's side. Baseline: the fixed 5 Mbit/s encoder, same run. "
        "Window: %lld s after %lld s of warm-up.\n",
        widthPx, heightPx, tbfBurst, tbfQueue,
        all.empty() ? "" : all.front().size.toLatin1().constData(),
        static_cast<long long>(window.count()), static_cast<long long>(warmUp.count()));
    std::printf(
        "  encoder   glass p50  glass p95  frames/s  ctrl p50    ctrl p95   markers   "
        "pongs     uplink carried, dropped   encoder target at window end\n");
    const Figures* fixedAt2 = nullptr;
    const Figures* adaptiveAt2 = nullptr;
    const Figures* fixedStep = nullptr;
    const Figures* adaptiveStep = nullptr;
    std::vector<int> rates;
    for (const Figures& f : all) {
        if (std::find(rates.begin(), rates.end(), f.rateKbps) == rates.end()) {
            rates.push_back(f.rateKbps);
        }
    }
    for (const int rate : rates) {
        std::printf(" %g Mbit/s uplink\n", rate / 1000.0);
        const Figures* fixed = nullptr;
        const Figures* adaptive = nullptr;
        for (const Figures& f : all) {
            if (f.rateKbps == rate) {
                printRow(f);
                (f.encoder == Encoder::fixed ? fixed : adaptive) = &f;
            }
        }
        if (fixed && adaptive) {
            const auto p = [](const std::vector<double>& values, double q) {
                return values.empty() ? 0.0 : quantile(values, q);
            };
            std::printf(
                "  ratio adaptive/fixed: glass p50 %s, p95 %s; frames/s %s; control p95 "
                "%s\n",
                ratio(p(adaptive->glassMs, 0.5), p(fixed->glassMs, 0.5)).c_str(),
                ratio(p(adaptive->glassMs, 0.95), p(fixed->glassMs, 0.95)).c_str(),
                ratio(adaptive->framesPerSecond, fixed->framesPerSecond).c_str(),
                ratio(p(adaptive->controlMs, 0.95), p(fixed->controlMs, 0.95)).c_str());
        }
        if (rate == 2'000) {
            fixedAt2 = fixed;
            adaptiveAt2 = adaptive;
        }
        if (rate == stepFromKbps) {
            fixedStep = fixed;
            adaptiveStep = adaptive;
        }
    }
    if (fixedStep && adaptiveStep && fixedStep->stallMs && adaptiveStep->stallMs) {
        std::printf(
            " step %g -> %g Mbit/s: longest time without a decoded frame in the %lld s "
            "after it: fixed %.0f ms, adaptive %.0f ms, ratio %s\n",
            stepFromKbps / 1000.0, stepToKbps / 1000.0, static_cast<long long>(afterStep.count()),
            *fixedStep->stallMs, *adaptiveStep->stallMs,
            ratio(*adaptiveStep->stallMs, *fixedStep->stallMs).c_str());
    }
    std::printf("  load average %s\n", loadAverage().constData());
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    if (adaptiveAt2 && fixedAt2) {
        std::printf("  goal at 2 Mbit/s, glass to glass p95 <= %.0f ms: adaptive %s, fixed %s\n",
                    goalGlassP95Ms,
                    verdict(!adaptiveAt2->glassMs.empty() &&
                            quantile(adaptiveAt2->glassMs, 0.95) <= goalGlassP95Ms),
                    verdict(!fixedAt2->glassMs.empty() &&
                            quantile(fixedAt2->glassMs, 0.95) <= goalGlassP95Ms));
        std::printf(
            "  goal at 2 Mbit/s, control round trip p95 <= %.0f ms: adaptive %s, fixed "
            "%s\n",
            goalControlP95Ms,
            verdict(!adaptiveAt2->controlMs.empty() &&
                    quantile(adaptiveAt2->controlMs, 0.95) <= goalControlP95Ms),
            verdict(!fixedAt2->controlMs.empty() &&
                    quantile(fixedAt2->controlMs, 0.95) <= goalControlP95Ms));
    }
    if (adaptiveStep && fixedStep && adaptiveStep->stallMs && fixedStep->stallMs) {
        std::printf("  goal after the step, no stall > %.0f ms: adaptive %s, fixed %s\n",
                    goalStallMs, verdict(*adaptiveStep->stallMs <= goalStallMs),
                    verdict(*fixedStep->stallMs <= goalStallMs));
    }
}

/// Re-executes this program on the client's side of the emulated link, unless it runs
/// there already. Call first thing in main(), before any thread starts.
void enterEmulatedLink(int argc, char** argv) {
    if (std::getenv("QUORVA_UPLINK_SERVER_NETNS")) {
        return;
    }
    std::vector<char*> args{const_cast<char*>(QUORVA_UPLINK_NET),
                            const_cast<char*>(QUORVA_UPLINK_DELAY_LINE),
                            const_cast<char*>(oneWayDelayMs)};
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execv(QUORVA_UPLINK_NET, args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", QUORVA_UPLINK_NET, std::strerror(errno));
    std::exit(1);
}

}  // namespace
}  // namespace quorva::livekit::interop

int main(int argc, char** argv) {
    using namespace quorva::livekit::interop;
    enterEmulatedLink(argc, argv);
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    int status = 0;
    try {
        Devstack server;
        server.setLauncher(inServerNamespace());
        server.start();
        const quorva::test::XvfbServer xvfb(widthPx, heightPx);
        qputenv("DISPLAY", xvfb.displayName());
        std::vector<Figures> all;
        std::vector<int> rates(std::begin(ratesKbps), std::end(ratesKbps));
        if (argc > 1) {
            rates.clear();
            for (int i = 1; i < argc; ++i) {
                rates.push_back(std::atoi(argv[i]));
            }
        }
        for (const int rate : rates) {
            for (const Encoder encoder : {Encoder::fixed, Encoder::adaptive}) {
                Figures figures;
                figures.rateKbps = rate;
                figures.encoder = encoder;
                const auto outcome = quorva::test::run(measure(server, xvfb.displayName(), figures),
                                                       std::chrono::minutes(5));
                if (outcome.error) {
                    std::rethrow_exception(outcome.error);
                }
                std::fprintf(stderr, "bench_uplink: %g Mbit/s %s done\n", rate / 1000.0,
                             nameOf(encoder));
                all.push_back(std::move(figures));
            }
        }
        print(all);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_uplink: %s\n", error.what());
        status = 1;
    }
    gst_deinit();
    return status;
}
