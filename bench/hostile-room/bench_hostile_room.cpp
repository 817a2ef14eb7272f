// 10,000 "pointer" and 1,000 "text" packets (300 characters each) from the supporter at a
// live session with control granted, on the in-memory room and a recording DesktopInput;
// then "Stop control". Prints the CPU time and peak memory the flood costs, beside the same
// packets only decoded (decodeMessage) as the baseline, how long the stop takes until it
// returns, and what still reaches the desktop afterwards (in a minute of the session's
// virtual time). Goal: the stop takes effect within 100 ms and nothing acts after it.
#include "live_session.h"
#include "session/control_dispatch.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quorva::protocol::Json;
using namespace std::chrono_literals;

constexpr int moveCount = 10'000;
constexpr int textEvery = 10;  // one text after every tenth move: 1,000 texts

std::vector<QByteArray> makePackets() {
    std::vector<QByteArray> packets;
    const std::string text(300, 'a');
    for (int i = 0; i < moveCount; ++i) {
        const double x = (i % 1000) / 1000.0;
        packets.push_back(QByteArray::fromStdString(quorva::protocol::encodeMessage(
            quorva::protocol::makeMessage("pointer", {{"x", x}, {"y", 0.5}}))));
        if (i % textEvery == textEvery - 1) {
            packets.push_back(QByteArray::fromStdString(quorva::protocol::encodeMessage(
                quorva::protocol::makeMessage("text", {{"value", text}}))));
        }
    }
    return packets;
}

// User and system CPU time of this process so far.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Peak resident memory of this process so far, in KiB.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<QByteArray> packets = makePackets();
    const long peakBefore = peakKiB();

    // Baseline: decoding alone.
    std::size_t decoded = 0;
    const double decodeCpu0 = cpuSeconds();
    for (const QByteArray& packet : packets) {
        const auto parsed =
            quorva::protocol::decodeMessage(std::string_view(packet.constData(), packet.size()));
        decoded += std::holds_alternative<quorva::protocol::ParsedOk>(parsed) ? 1 : 0;
    }
    const double decodeCpu = cpuSeconds() - decodeCpu0;

    // The session, live, with the supporter present and control granted.
    quorva::bench::LiveSession live;
    if (!live.ready()) {
        std::fprintf(stderr, "bench_hostile-room: the session did not become active\n");
        return 1;
    }
    quorva::fake::RecordingInput* input = live.world.input;
    const std::shared_ptr<quorva::fake::FakeRoom>& room = live.room;
    input->calls.clear();
    const long peakLive = peakKiB();

    const QString topic = QStringLiteral("qs.control");
    const QString sender = QStringLiteral("agent-1");
    const double floodCpu0 = cpuSeconds();
    const Clock::time_point floodStart = Clock::now();
    for (const QByteArray& packet : packets) {
        room->deliverData(packet, topic, sender);
    }
    const double floodWall = std::chrono::duration<double>(Clock::now() - floodStart).count();
    const double floodCpu = cpuSeconds() - floodCpu0;
    const std::size_t actedDuringFlood = input->calls.size();
    const long peakFlood = peakKiB();

    // "Stop control", as the live bar's button does it.
    const Clock::time_point stopStart = Clock::now();
    live.session.revokeControl();
    const double stopMs =
        std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count();
    input->calls.clear();  // what the stop itself released
    live.world.time->advance(60s);
    const std::size_t actedAfterStop = input->calls.size();

    std::size_t busy = 0;
    std::size_t notGranted = 0;
    for (const Json& ack : room->sent("ack")) {
        const std::string error = ack.value("error", "");
        busy += error == "busy" ? 1 : 0;
        notGranted += error == "not_granted" ? 1 : 0;
    }

    std::printf("packets: %zu (%d pointer, %d text of 300 characters); decoded: %zu\n",
                packets.size(), moveCount, moveCount / textEvery, decoded);
    std::printf("%-30s cpu %8.1f ms\n", "baseline decodeMessage only:", decodeCpu * 1e3);
    std::printf("%-30s cpu %8.1f ms   wall %8.1f ms   ratio cpu %.1fx\n",
                "flood into a live session:", floodCpu * 1e3, floodWall * 1e3,
                floodCpu / std::max(decodeCpu, 1e-6));
    std::printf("%-30s idle %ld KiB, live session +%ld KiB, flood +%ld KiB\n",
                "peak memory:", peakBefore, peakLive - peakBefore, peakFlood - peakLive);
    std::printf("desktop calls during the flood: %zu; refused busy: %zu; dropped at stop: %zu\n",
                actedDuringFlood, busy, notGranted);
    std::printf("Stop control: %.3f ms; desktop calls after it: %zu\n", stopMs, actedAfterStop);
    const bool met = stopMs <= 100.0 && actedAfterStop == 0;
    std::printf("goal stop <= 100 ms, nothing after: %s\n", met ? "met" : "MISSED");
    return actedAfterStop == 0 ? 0 : 1;
}
