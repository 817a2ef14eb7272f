// Control to photon: what a supporter feels between a click in the console and seeing its
// effect. The person's side is real: quorva-support's window and support session with the
// X11 input and our screen share of a 1920 x 1080 Xvfb screen, on which a small window
// (control_latency_window) turns light or dark with every click. The supporter is an
// @livekit/rtc-node participant (supporter.mjs) that asks for control, which is allowed in
// the consent dialog, then sends "tap" commands at the window. On its own clock it takes,
// per tap, the time from the send to the first decoded frame that shows the window's new
// colour, and, as the baseline of the same run, the time to the tap's "ack" (the data
// round trip through quorva-devstack and the client's command path). Runs inside the
// development server's network-namespace wrapper.
#include "person_side.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorva::livekit::interop {
namespace {

constexpr int widthPx = 1920;
constexpr int heightPx = 1080;
constexpr int warmUp = 10;
constexpr int tapCount = 200;
constexpr int tapGapMs = 100;
constexpr int tapJitterMs = 33;  // one capture interval, so taps fall at every phase
constexpr double goalP50Ms = 80.0;
constexpr double goalP99Ms = 150.0;

// The window that changes colour, right of the client's own window.
constexpr int windowX = 1320;
constexpr int windowY = 450;
constexpr int windowWidth = 240;
constexpr int windowHeight = 180;

double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

/// A program this benchmark runs beside itself, reporting JSON lines prefixed "@@ " (or,
/// for the window, the single line "ready"); stopped when the object goes.
class Child : public QObject {
public:
    Child(const QString& program, const QStringList& arguments, RoomEvents& wake) : wake_(wake) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setWorkingDirectory(QStringLiteral(QUORVA_INTEROP_DIR));
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { read(); });
        connect(&process_, &QProcess::finished, this, [this] { wake_.changed(); });
        process_.start(program, arguments);
    }
    ~Child() override {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(const Json& command) {
        process_.write(QByteArray::fromStdString(command.dump()) + '\n');
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    /// The first event named `name` not taken yet, removed; null JSON when there is none.
    Json take(const std::string& name) {
        const auto it = std::find_if(events_.begin(), events_.end(),
                                     [&](const Json& e) { return e.value("event", "") == name; });
        if (it == events_.end()) {
            return nullptr;
        }
        Json event = std::move(*it);
        events_.erase(it);
        return event;
    }
    std::vector<Json> takeAll(const std::string& name) {
        std::vector<Json> taken;
        while (true) {
            Json event = take(name);
            if (event.is_null()) {
                return taken;
            }
            taken.push_back(std::move(event));
        }
    }
    bool ready = false;

private:
    void read() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end).trimmed();
            buffer_.remove(0, end + 1);
            if (line == "ready") {
                ready = true;
            } else if (line.startsWith("@@ ")) {
                Json event = Json::parse(line.mid(3).toStdString(), nullptr, false);
                if (event.is_object()) {
                    events_.push_back(std::move(event));
                }
            }
        }
        wake_.changed();
    }

    RoomEvents& wake_;
    QProcess process_;
    QByteArray buffer_;
    std::vector<Json> events_;
};

struct Figures {
    std::vector<double> photonMs;
    std::vector<double> ackMs;
    int lost = 0;
    int refused = 0;
    std::string frameSize;
};

std::string errorsOf(Child& child) {
    std::string text;
    for (const Json& error : child.takeAll("error")) {
        text += " " + error.value("message", "");
    }
    return text;
}

QCoro::Task<Figures> measure(Devstack& server, QWidget& window) {
    Figures figures;
    RoomEvents wake;
    Child target(QStringLiteral(QUORVA_CONTROL_LATENCY_WINDOW),
                 {QString::number(windowX), QString::number(windowY), QString::number(windowWidth),
                  QString::number(windowHeight)},
                 wake);
    if (!co_await wake.until([&] { return target.ready; }, 30s)) {
        throw std::runtime_error("the window that changes colour did not appear");
    }

    fake::FakeWorld world;
    PersonSide person(window, world, [] { return DesktopInput::create(nullptr); });
    SupportSession& session = person.session();
    const QJsonObject joined = co_await person.startAndJoin();
    const double tapX = (windowX + windowWidth / 2.0) / widthPx;
    const double tapY = (windowY + windowHeight / 2.0) / heightPx;
    Child supporter(QStringLiteral(QUORVA_NODE_EXECUTABLE),
                    {QStringLiteral(QUORVA_CONTROL_LATENCY_SUPPORTER), server.url(),
                     joined.value(QStringLiteral("token")).toString(), QString::number(tapX),
                     QString::number(tapY)},
                    wake);
    if (!co_await wake.until([&] { return !supporter.take("joined").is_null(); }, 90s) ||
        !co_await person.wake.until([&] { return session.phase() == Phase::active; })) {
        throw std::runtime_error("the supporter did not make the session active:" +
                                 errorsOf(supporter));
    }

    const Json request = {{"v", 1}, {"t", "control_request"}, {"id", "ask"}, {"scope", "device"}};
    supporter.send({{"cmd", "publish"}, {"payload", request.dump()}});
    co_await person.allowControl();
    Json seen;
    if (!co_await wake.until([&] { return !(seen = supporter.take("seen")).is_null(); }, 60s)) {
        throw std::runtime_error("the supporter never saw the window:" + errorsOf(supporter));
    }
    figures.frameSize =
        std::to_string(seen.value("width", 0)) + "x" + std::to_string(seen.value("height", 0));

    supporter.send({{"cmd", "taps"},
                    {"count", warmUp + tapCount},
                    {"gapMs", tapGapMs},
                    {"jitterMs", tapJitterMs}});
    if (!co_await wake.until(
            [&] { return !supporter.take("tapsDone").is_null() || !supporter.running(); },
            std::chrono::milliseconds((warmUp + tapCount) * 6000))) {
        throw std::runtime_error("the taps did not finish");
    }
    for (const Json& tap : supporter.takeAll("tap")) {
        if (tap.value("index", 0) < warmUp) {
            continue;
        }
        if (!tap["ackError"].is_null()) {
            ++figures.refused;
        }
        if (tap["frameMs"].is_number()) {
            figures.photonMs.push_back(tap["frameMs"].get<double>());
        } else {
            ++figures.lost;
        }
        if (tap["ackMs"].is_number()) {
            figures.ackMs.push_back(tap["ackMs"].get<double>());
        }
    }
    co_await person.end();
    co_return figures;
}

void print(const Figures& f) {
    const double p50 = quantile(f.photonMs, 0.5);
    const double p99 = quantile(f.photonMs, 0.99);
    const double a50 = quantile(f.ackMs, 0.5);
    const double a99 = quantile(f.ackMs, 0.99);
    std::printf(
        "control-latency: %d taps from an @livekit/rtc-node supporter through quorva-devstack "
        "at a window on a %dx%d Xvfb screen that changes colour when clicked; from the send "
        "to the first decoded frame (%s) showing the change; baseline: the tap's ack round "
        "trip, same run\n",
        tapCount, widthPx, heightPx, f.frameSize.c_str());
    std::printf("  control to photon  p50 %7.1f ms   p99 %7.1f ms\n", p50, p99);
    std::printf("  ack round trip     p50 %7.1f ms   p99 %7.1f ms   (baseline)\n", a50, a99);
    std::printf("  ratio              p50 %7.1f      p99 %7.1f\n", a50 > 0 ? p50 / a50 : 0.0,
                a99 > 0 ? p99 / a99 : 0.0);
    std::printf("  taps seen %zu of %d (not seen within 5 s: %d), acks %zu, refused %d\n",
                f.photonMs.size(), tapCount, f.lost, f.ackMs.size(), f.refused);
    std::printf("  load average %s\n", loadAverage().constData());
    std::printf("  goal p50 <= %.0f ms, p99 <= %.0f ms: %s\n", goalP50Ms, goalP99Ms,
                !f.photonMs.empty() && f.lost == 0 && p50 <= goalP50Ms && p99 <= goalP99Ms
                    ? "met"
                    : "NOT met");
}

}  // namespace
}  // namespace quorva::livekit::interop

int main(int argc, char** argv) {
    using namespace quorva::livekit::interop;
    return runPersonSideBench(argc, argv, "bench_control-latency", widthPx, heightPx,
                              [](Devstack& server, QWidget& window) -> QCoro::Task<int> {
                                  const Figures figures = co_await measure(server, window);
                                  print(figures);
                                  co_return figures.photonMs.size() >= tapCount / 2 ? 0 : 1;
                              });
}
