// 20,000 supporter commands (a realistic mix of "pointer", "tap", "scroll", "text" and "key")
// pushed through the room's data event into a recording DesktopInput. Prints the latency
// from packet to input call (p50, p99) and commands per second, beside the same packets only
// decoded (decodeMessage) as the baseline. Goal: p99 at most 200 microseconds.
#include "live_session.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quorva::protocol::Json;

// The same count sizes the packet list and sets the exit check: the run passes only if exactly
// this many acks are sent.
constexpr int commandCount = 20'000;

std::vector<QByteArray> makePackets() {
    // The fixed seed gives the same mix and coordinates on every run, so figures from different
    // runs can be compared.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<QByteArray> packets;
    packets.reserve(commandCount);
    for (int i = 0; i < commandCount; ++i) {
        // The roll from 0 to 99 picks the kind: below 50 pointer, 50 to 64 scroll, 65 to 79 tap,
        // 80 to 89 text, 90 to 99 key, which are the shares printed at the end.
        const int roll = static_cast<int>(rng() % 100);
        Json message;
        if (roll < 50) {
            message =
                quorva::protocol::makeMessage("pointer", {{"x", unit(rng)}, {"y", unit(rng)}});
        } else if (roll < 65) {
            // The vertical scroll spans -120 to +120: a unit draw of 0 gives -120, 0.5 gives 0 and
            // 1 gives +120.
            message = quorva::protocol::makeMessage(
                "scroll",
                {{"x", unit(rng)}, {"y", unit(rng)}, {"dx", 0}, {"dy", unit(rng) * 240 - 120}});
        } else if (roll < 80) {
            // Below the app's bar, so the own-window test lets it through.
            message = quorva::protocol::makeMessage(
                "tap", {{"x", unit(rng)}, {"y", 0.2 + 0.8 * unit(rng)}});
        } else if (roll < 90) {
            message = quorva::protocol::makeMessage("text", {{"value", "hello, world"}});
        } else {
            static const char* keys[] = {"enter", "backspace", "tab", "left", "word_right"};
            // The remainder by 5 picks one of the five key names with near-equal chance.
            message = quorva::protocol::makeMessage("key", {{"key", keys[rng() % 5]}});
        }
        packets.push_back(QByteArray::fromStdString(quorva::protocol::encodeMessage(message)));
    }
    return packets;
}

struct Figures {
    double p50Us;
    double p99Us;
    double perSecond;
};

// The latencies are taken by value because sorting reorders them. A quantile is the sorted value
// at index q times (n - 1), truncated: with 20,000 samples p50 is index 9999 and p99 is index
// 19799.
Figures summarize(std::vector<double> latenciesUs, Clock::duration total) {
    std::sort(latenciesUs.begin(), latenciesUs.end());
    const auto at = [&](double q) {
        return latenciesUs[static_cast<std::size_t>(q * (latenciesUs.size() - 1))];
    };
    const double seconds = std::chrono::duration<double>(total).count();
    // Throughput is the sample count over the wall time of the whole loop, so the per-packet clock
    // reads and pushes count against it too.
    return {at(0.50), at(0.99), latenciesUs.size() / seconds};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<QByteArray> packets = makePackets();

    // Baseline: decoding alone.
    std::vector<double> decodeUs;
    decodeUs.reserve(packets.size());
    std::size_t decoded = 0;
    // This start time covers the whole decode loop and feeds the throughput figure; the per-packet
    // times come from t0 inside the loop.
    const Clock::time_point decodeStart = Clock::now();
    for (const QByteArray& packet : packets) {
        const Clock::time_point t0 = Clock::now();
        auto parsed =
            quorva::protocol::decodeMessage(std::string_view(packet.constData(), packet.size()));
        // Only ParsedOk results are counted; the total is printed beside the acks.
        decoded += std::holds_alternative<quorva::protocol::ParsedOk>(parsed) ? 1 : 0;
        decodeUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const Figures decode = summarize(std::move(decodeUs), Clock::now() - decodeStart);

    // The session, live, with the supporter present and control granted.
    quorva::bench::LiveSession live;
    if (!live.ready()) {
        std::fprintf(stderr, "bench_dispatch: the session did not become active\n");
        return 1;
    }
    quorva::fake::RecordingInput* input = live.world.input;
    const std::shared_ptr<quorva::fake::FakeRoom>& room = live.room;

    Clock::time_point sent;
    Clock::time_point firstCall;
    bool called = false;
    // Only the first input call after each send is stored, because the latency runs to the first
    // effect; the flag is reset before every packet.
    input->onCall = [&] {
        if (!called) {
            firstCall = Clock::now();
            called = true;
        }
    };
    std::vector<double> dispatchUs;
    dispatchUs.reserve(packets.size());
    const QString topic = QStringLiteral("qs.control");
    const QString sender = QStringLiteral("agent-1");
    const Clock::time_point dispatchStart = Clock::now();
    for (const QByteArray& packet : packets) {
        called = false;
        sent = Clock::now();
        // The flag is tested as soon as this call returns, with no turn of the event loop, so the
        // dispatch must have reached the input inside it for the command to count.
        room->deliverData(packet, topic, sender);
        if (!called) {
            std::fprintf(stderr, "bench_dispatch: a command reached no input call\n");
            return 1;
        }
        dispatchUs.push_back(std::chrono::duration<double, std::micro>(firstCall - sent).count());
        // Clearing the record after each command keeps it from growing over all 20,000 commands.
        input->calls.clear();
    }
    const Figures dispatch = summarize(std::move(dispatchUs), Clock::now() - dispatchStart);
    // Acks are read from what the room recorded as sent; the exit code depends on them alone, and
    // the p99 goal only changes the printed verdict.
    const std::size_t acks = room->sent("ack").size();

    std::printf("commands: %d (pointer 50%%, scroll 15%%, tap 15%%, text 10%%, key 10%%)\n",
                commandCount);
    std::printf("%-34s p50 %7.2f us   p99 %7.2f us   %10.0f packets/s\n",
                "baseline decodeMessage only:", decode.p50Us, decode.p99Us, decode.perSecond);
    std::printf("%-34s p50 %7.2f us   p99 %7.2f us   %10.0f commands/s\n",
                "packet -> DesktopInput call:", dispatch.p50Us, dispatch.p99Us, dispatch.perSecond);
    std::printf("ratio dispatch/decode: p50 %.1fx, p99 %.1fx, throughput %.2fx\n",
                dispatch.p50Us / decode.p50Us, dispatch.p99Us / decode.p99Us,
                dispatch.perSecond / decode.perSecond);
    std::printf("acks sent: %zu of %d; decoded: %zu\n", acks, commandCount, decoded);
    std::printf("goal p99 <= 200 us: %s\n", dispatch.p99Us <= 200.0 ? "met" : "MISSED");
    return acks == static_cast<std::size_t>(commandCount) ? 0 : 1;
}
