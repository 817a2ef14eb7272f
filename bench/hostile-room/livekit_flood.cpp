// The flood through the real parts: the person's window (HomeScreen with the live bar and
// the consent dialog) on a private X server, the support session on our LiveKit client,
// quorva-devstack, and a supporter on the official Node SDK. The supporter asks for
// control, "Allow control" is clicked, then it sends 10,000 "pointer" and 1,000 "text"
// packets; while they arrive, a mouse click on "Stop control" is queued as the window
// system would deliver it. Prints how long the click took to withdraw control, what reached
// the desktop after it, and the CPU time and memory of quorva-devstack and of this client
// during the flood, beside the same live session idle for the same time. Runs inside the
// network-namespace wrapper.
#include "person_side.h"

#include <qcoro/qcorotimer.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace quorva::livekit::interop {
namespace {

constexpr int moveCount = 10'000;
constexpr int textEvery = 10;  // one "text" after every tenth move: 1,000 of them
constexpr int textLength = 300;
constexpr int clickAfterCalls = 2'000;  // desktop calls seen before the click is queued
constexpr double goalStopMs = 100.0;

/// CPU seconds (user + system) and resident memory of a process, read from /proc.
struct ProcessUse {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long peakKiB = 0;
};

ProcessUse readUse(qint64 pid) {
    ProcessUse use;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // Fields after the command name, which ends at the last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            use.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const auto value = [&] { return line.simplified().split(' ').value(1).toLong(); };
            if (line.startsWith("VmRSS:")) {
                use.rssKiB = value();
            } else if (line.startsWith("VmHWM:")) {
                use.peakKiB = value();
            }
        }
    }
    return use;
}

std::string packetId(char kind, int index) {
    std::string id(1, kind);
    id += std::to_string(index);
    return id;
}

Json controlMessage(const std::string& type, const std::string& id, Json fields = Json::object()) {
    fields["v"] = 1;
    fields["t"] = type;
    fields["id"] = id;
    return fields;
}

/// A click as the window system delivers it: queued behind whatever the event loop has.
void queueClick(QPushButton* button) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
}

struct Figures {
    double stopMs = -1;
    std::size_t callsAfterStop = 0;
    std::size_t callsBeforeStop = 0;
    double floodSeconds = 0;
    ProcessUse serverIdle, serverFlood, clientIdle, clientFlood;
    std::size_t acks = 0, busy = 0, notGranted = 0;
};

QCoro::Task<Figures> flood(Devstack& server, QWidget& window) {
    Figures figures;
    fake::FakeWorld world;
    fake::RecordingInput* input = world.input;
    PersonSide person(window, world);
    SupportSession& session = person.session();
    RoomEvents& wake = person.wake;
    const QJsonObject joined = co_await person.startAndJoin();
    SdkPeer agent(server.url(), joined.value(QStringLiteral("token")).toString());
    if ((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null() ||
        !co_await wake.until([&] { return session.phase() == Phase::active; })) {
        throw std::runtime_error("the supporter did not make the session active");
    }

    agent.send(
        {{"cmd", "publish"},
         {"topic", "qs.control"},
         {"payload", controlMessage("control_request", "ask", {{"scope", "device"}}).dump()}});
    co_await person.allowControl();

    // The same live session, idle for as long as the flood takes, is the baseline; the
    // flood runs first so that its length is known.
    std::vector<std::string> packets;
    const std::string text(textLength, 'a');
    for (int i = 0; i < moveCount; ++i) {
        packets.push_back(
            controlMessage("pointer", packetId('p', i), {{"x", (i % 1000) / 1000.0}, {"y", 0.5}})
                .dump());
        if (i % textEvery == textEvery - 1) {
            packets.push_back(controlMessage("text", packetId('t', i), {{"value", text}}).dump());
        }
    }

    // The live bar is rebuilt from the event loop after every change (a reconnection under
    // load is one): the button is looked up when it is clicked.
    const auto stopButton = [&] {
        return person.home->content()->findChild<QPushButton*>(QStringLiteral("stopControl"));
    };
    if (!co_await wake.until([&] { return stopButton() != nullptr; })) {
        throw std::runtime_error("no Stop control button");
    }
    QElapsedTimer sinceClick;
    QPointer<QPushButton> clicked;
    input->calls.clear();
    input->onCall = [&] {
        // A button rebuilt before the click reached it takes the click along: queue it again.
        const bool lost = sinceClick.isValid() && !clicked && figures.stopMs < 0;
        if ((lost || !sinceClick.isValid()) && input->calls.size() >= clickAfterCalls) {
            if (QPushButton* stop = stopButton()) {
                clicked = stop;
                queueClick(stop);
                sinceClick.start();
            }
        }
    };
    QObject::connect(&session, &SupportSession::changed, &wake, [&] {
        if (sinceClick.isValid() && figures.stopMs < 0 && !session.grants().any()) {
            figures.stopMs = sinceClick.nsecsElapsed() / 1e6;
            // What the stop itself released happened inside this change; anything later
            // acted without consent.
            QTimer::singleShot(0, &wake, [&] { figures.callsBeforeStop = input->calls.size(); });
        }
    });

    const ProcessUse server0 = readUse(server.processId());
    const ProcessUse client0 = readUse(getpid());
    QElapsedTimer floodClock;
    floodClock.start();
    agent.send({{"cmd", "publishMany"}, {"topic", "qs.control"}, {"payloads", packets}});
    // Replies are taken as they come, so this process spends nothing on re-reading them.
    // Under the flood the client drops acks it cannot send in time, so the end is marked by
    // a "text" sent after the flood, again every 2 s until one is answered: its answer
    // tells that everything before it was handled.
    bool sent = false;
    int markers = 0;
    bool handled = false;
    QElapsedTimer sinceMarker;
    while (!handled) {
        if (floodClock.elapsed() > 150'000) {
            throw std::runtime_error(
                "the flood was not handled within 150 s (" + std::to_string(figures.acks) +
                " acks, " + std::to_string(input->calls.size()) + " desktop calls, flood sent: " +
                (sent ? "yes" : "no") + ", markers " + std::to_string(markers) +
                "; supporter: " + agent.errors().join(QStringLiteral("; ")).toStdString() + ")");
        }
        if (!sent) {
            sent = !(co_await agent.next(QStringLiteral("publishedMany"), 0ms)).is_null();
        }
        if (sent && (!sinceMarker.isValid() || sinceMarker.elapsed() > 2000)) {
            agent.send(
                {{"cmd", "publish"},
                 {"topic", "qs.control"},
                 {"payload",
                  controlMessage("text", packetId('m', ++markers), {{"value", "z"}}).dump()}});
            sinceMarker.start();
        }
        const Json reply = co_await agent.next(QStringLiteral("data"), 500ms);
        if (reply.is_null()) {
            continue;
        }
        const Json message = Json::parse(reply.value("payload", "{}"), nullptr, false);
        if (message.value("t", "") != "ack") {
            continue;
        }
        ++figures.acks;
        figures.busy += message.value("error", "") == "busy" ? 1 : 0;
        figures.notGranted += message.value("error", "") == "not_granted" ? 1 : 0;
        handled = message.value("ref", "").starts_with('m');
    }
    figures.floodSeconds = floodClock.nsecsElapsed() / 1e9;
    const ProcessUse server1 = readUse(server.processId());
    const ProcessUse client1 = readUse(getpid());
    figures.callsAfterStop = input->calls.size() - figures.callsBeforeStop;
    input->onCall = nullptr;
    figures.serverFlood = {server1.cpuSeconds - server0.cpuSeconds, server1.rssKiB,
                           server1.peakKiB};
    figures.clientFlood = {client1.cpuSeconds - client0.cpuSeconds, client1.rssKiB,
                           client1.peakKiB};

    // Idle baseline: the same session, control withdrawn, nothing sent, as long again.
    const ProcessUse server2 = readUse(server.processId());
    const ProcessUse client2 = readUse(getpid());
    QTimer idle;
    idle.setSingleShot(true);
    idle.start(static_cast<int>(figures.floodSeconds * 1000));
    co_await qCoro(idle).waitForTimeout();
    const ProcessUse server3 = readUse(server.processId());
    const ProcessUse client3 = readUse(getpid());
    figures.serverIdle = {server3.cpuSeconds - server2.cpuSeconds, server0.rssKiB, server0.peakKiB};
    figures.clientIdle = {client3.cpuSeconds - client2.cpuSeconds, client0.rssKiB, client0.peakKiB};

    co_await person.end();
    co_return figures;
}

void print(const char* who, const ProcessUse& idle, const ProcessUse& flood, double seconds) {
    std::printf(
        "%-14s cpu idle %6.3f s, flood %6.3f s (%.1fx; %.2f cores); "
        "rss before %ld KiB, after %ld KiB (+%ld); peak %ld KiB\n",
        who, idle.cpuSeconds, flood.cpuSeconds, flood.cpuSeconds / std::max(idle.cpuSeconds, 1e-3),
        flood.cpuSeconds / seconds, idle.rssKiB, flood.rssKiB, flood.rssKiB - idle.rssKiB,
        flood.peakKiB);
}

}  // namespace
}  // namespace quorva::livekit::interop

int main(int argc, char** argv) {
    using namespace quorva::livekit::interop;
    return runPersonSideBench(
        argc, argv, "bench_hostile-room-livekit", 1280, 800,
        [](Devstack& server, QWidget& window) -> QCoro::Task<int> {
            const Figures f = co_await flood(server, window);
            std::printf(
                "through LiveKit: %d pointer + %d text packets from an "
                "rtc-node supporter, handled in %.2f s\n",
                moveCount, moveCount / textEvery, f.floodSeconds);
            print("quorva-devstack", f.serverIdle, f.serverFlood, f.floodSeconds);
            print("client", f.clientIdle, f.clientFlood, f.floodSeconds);
            std::printf(
                "acks %zu (busy %zu, not_granted %zu); desktop calls before the stop "
                "%zu, after it %zu\n",
                f.acks, f.busy, f.notGranted, f.callsBeforeStop, f.callsAfterStop);
            std::printf(
                "Stop control clicked mid-flood: control withdrawn %.1f ms after the "
                "click was queued (goal %.0f ms): %s\n",
                f.stopMs, goalStopMs,
                f.stopMs >= 0 && f.stopMs <= goalStopMs && f.callsAfterStop == 0 ? "met"
                                                                                 : "MISSED");
            co_return f.stopMs >= 0 && f.callsAfterStop == 0 ? 0 : 1;
        });
}
