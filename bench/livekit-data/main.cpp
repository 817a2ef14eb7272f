// Control messages and byte streams through quorva-devstack: our client with an echoing
// official-SDK participant, beside two SDK participants doing the same work in the same
// run; then one stream between two clients of ours, the relay's own pace without an SDK
// end. Runs inside the development server's network namespace wrapper.
#include "interop/interop_support.h"
#include "test_support/event_loop.h"
#include "test_support/network_namespace.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace quorva::livekit::interop {
namespace {

// Timed round trips; the SDK ping-pong command below asks for the same count.
constexpr int messageCount = 1000;
// These round trips run before timing starts, so connection set-up stays out of the quantiles.
constexpr int warmUp = 20;
// 50 MiB (50 x 1024 x 1024); the sendStream commands repeat this number in their JSON, so the two
// must change together.
constexpr quint64 streamByteCount = 52'428'800;
// 256 KiB pieces divide the total exactly, giving 200 writes per stream.
constexpr qsizetype pieceBytes = 256 * 1024;

// Round-trip quantiles are in milliseconds and the fields ending in S are seconds; each stream
// figure has an SDK-to-SDK counterpart with the same receiver or the same sender.
struct Figures {
    double oursP50 = 0, oursP99 = 0, sdkP50 = 0, sdkP99 = 0;
    double oursToSdkS = 0, sdkToSdkS = 0, sdkToOursS = 0, sdkToSdkBackS = 0;
    // The same server with our client at both ends: what the relay does when neither
    // end is an SDK participant.
    double oursToOursS = 0;
};

// Sorts its own copy, then picks index floor(q x size) clamped to the last; with 1000 values q =
// 0.5 picks index 500 and q = 0.99 picks index 990. It needs at least one value.
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()));
    return values[index];
}

double seconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

Json command(const char* text) {
    return Json::parse(text);
}

// Drains the stream until readChunk yields nothing; a StreamError is only printed, and done is set
// either way, so a failed stream still ends the wait that polls it.
QCoro::Task<> readToEnd(std::unique_ptr<ByteStreamReader> reader, bool* done) {
    try {
        while (co_await reader->readChunk()) {
        }
    } catch (const StreamError& error) {
        std::fprintf(stderr, "incoming stream failed: %s\n", error.what());
    }
    *done = true;
}

// Declared ahead because measure ends by running it.
QCoro::Task<> oursToOurs(Devstack& server, Figures& figures);

QCoro::Task<> measure(Devstack& server, Figures& figures) {
    SdkPeer echo(server.url(), server.token(QStringLiteral("agent-echo")),
                 {QStringLiteral("bench")});
    SdkPeer pinger(server.url(), server.token(QStringLiteral("agent-pinger")),
                   {QStringLiteral("bench")});
    // Both SDK participants must report joining within joinWait before anything is sent.
    if ((co_await echo.next(QStringLiteral("joined"), joinWait)).is_null() ||
        (co_await pinger.next(QStringLiteral("joined"), joinWait)).is_null()) {
        throw std::runtime_error("the SDK participants did not join");
    }
    // The echo participant confirms with "echoing" before the first ping goes out.
    echo.send(command(R"({"cmd":"echo","topic":"qs.control"})"));
    co_await echo.next(QStringLiteral("echoing"));

    Room room;
    RoomEvents events(room);
    bool incomingDone = false;
    // Registered before connecting, so the handler is in place for the stream the echo participant
    // later sends to "client".
    room.registerByteStreamHandler(QStringLiteral("bench"),
                                   [&](std::unique_ptr<ByteStreamReader> reader, QString) {
                                       readToEnd(std::move(reader), &incomingDone);
                                   });
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    LocalParticipant* local = room.localParticipant();
    DataPublishOptions toEcho;
    toEcho.topic = QStringLiteral("qs.control");
    // Addressed only to the echo participant, so the pinger does not receive our pings.
    toEcho.destinationIdentities = QStringList{QStringLiteral("agent-echo")};

    // Control round trips: ours, then the SDK pair.
    std::vector<double> rttMs;
    for (int i = 0; i < warmUp + messageCount; ++i) {
        // Any data message arriving after this count is taken as the echo; the id in the ping is
        // not compared.
        const std::size_t before = events.data.size();
        QElapsedTimer clock;
        // The clock covers publishing as well as the return trip.
        clock.start();
        co_await local->publishData(
            QByteArray("{\"v\":1,\"t\":\"ping\",\"id\":\"") + QByteArray::number(i) + "\"}",
            toEcho);
        // A missing echo within 10 s aborts the whole run through the exception.
        if (!co_await events.until([&] { return events.data.size() > before; }, 10s)) {
            throw std::runtime_error("no echo came back");
        }
        if (i >= warmUp) {
            rttMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
    }
    figures.oursP50 = quantile(rttMs, 0.5);
    figures.oursP99 = quantile(rttMs, 0.99);
    // The SDK pair measures its own round trips and reports p50 and p99 itself, in the same run
    // over the same server.
    pinger.send(
        command(R"({"cmd":"pingPong","count":1000,"to":"agent-echo","topic":"qs.control"})"));
    const Json sdk = co_await pinger.next(QStringLiteral("pingPong"), 300s);
    if (sdk.is_null()) {
        throw std::runtime_error("the SDK ping-pong did not finish");
    }
    figures.sdkP50 = sdk["p50"].get<double>();
    figures.sdkP99 = sdk["p99"].get<double>();

    // 50 MiB from ours to the SDK, then from one SDK participant to the other.
    QElapsedTimer clock;
    // Timing starts before the stream is opened and stops when the echo participant reports
    // receipt, so opening, sending and delivery all count.
    clock.start();
    StreamBytesOptions options;
    options.topic = QStringLiteral("bench");
    options.name = QStringLiteral("bench.bin");
    options.destinationIdentities = QStringList{QStringLiteral("agent-echo")};
    options.totalSize = streamByteCount;
    auto writer = co_await local->streamBytes(options);
    // The min only trims a last partial piece; with these sizes every piece is full.
    for (quint64 offset = 0; offset < streamByteCount; offset += pieceBytes) {
        co_await writer->write(pattern(offset, static_cast<qsizetype>(std::min<quint64>(
                                                   pieceBytes, streamByteCount - offset))));
    }
    co_await writer->close();
    if ((co_await echo.next(QStringLiteral("stream"), 300s)).is_null()) {
        throw std::runtime_error("our stream did not arrive");
    }
    figures.oursToSdkS = seconds(clock);

    clock.restart();
    // Pinger to echo: the same receiver as our stream, as its baseline.
    pinger.send(command(R"({"cmd":"sendStream","topic":"bench","name":"bench.bin",
        "size":52428800,"destinations":["agent-echo"]})"));
    if ((co_await echo.next(QStringLiteral("stream"), 300s)).is_null()) {
        throw std::runtime_error("the SDK stream did not arrive");
    }
    figures.sdkToSdkS = seconds(clock);

    // 50 MiB from the SDK to ours, then the other way between the SDK participants.
    clock.restart();
    // Sent to our identity; the wait ends when readToEnd has drained it and set incomingDone.
    echo.send(command(R"({"cmd":"sendStream","topic":"bench","name":"bench.bin",
        "size":52428800,"destinations":["client"]})"));
    if (!co_await events.until([&] { return incomingDone; }, 300s)) {
        throw std::runtime_error("the SDK stream to ours did not arrive");
    }
    figures.sdkToOursS = seconds(clock);

    clock.restart();
    // Echo to pinger: the same sender as the stream to us, as its baseline.
    echo.send(command(R"({"cmd":"sendStream","topic":"bench","name":"bench.bin",
        "size":52428800,"destinations":["agent-pinger"]})"));
    if ((co_await pinger.next(QStringLiteral("stream"), 300s)).is_null()) {
        throw std::runtime_error("the SDK stream back did not arrive");
    }
    figures.sdkToSdkBackS = seconds(clock);

    // Our room is closed first because oursToOurs connects again with a token for the identity
    // "client".
    co_await room.dispose();
    co_await oursToOurs(server, figures);
}

/// 50 MiB from one client of ours to another.
QCoro::Task<> oursToOurs(Devstack& server, Figures& figures) {
    Room room;
    // The sender connects first; the receiver registers its handler before connecting, as in
    // measure.
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    LocalParticipant* local = room.localParticipant();
    Room other;
    RoomEvents otherEvents(other);
    bool otherDone = false;
    other.registerByteStreamHandler(QStringLiteral("bench"),
                                    [&](std::unique_ptr<ByteStreamReader> reader, QString) {
                                        readToEnd(std::move(reader), &otherDone);
                                    });
    co_await other.connect(server.url(), server.token(QStringLiteral("client-b")));
    QElapsedTimer clock;
    // Timing starts once both clients are connected and ends only when the receiver has read every
    // byte.
    clock.start();
    StreamBytesOptions options;
    options.topic = QStringLiteral("bench");
    options.name = QStringLiteral("bench.bin");
    options.totalSize = streamByteCount;
    options.destinationIdentities = QStringList{QStringLiteral("client-b")};
    auto toOther = co_await local->streamBytes(options);
    for (quint64 offset = 0; offset < streamByteCount; offset += pieceBytes) {
        co_await toOther->write(pattern(offset, static_cast<qsizetype>(std::min<quint64>(
                                                    pieceBytes, streamByteCount - offset))));
    }
    co_await toOther->close();
    if (!co_await otherEvents.until([&] { return otherDone; }, 300s)) {
        throw std::runtime_error("the stream between our clients did not arrive");
    }
    figures.oursToOursS = seconds(clock);
    co_await other.dispose();
    co_await room.dispose();
}

void printOursToOurs(const Figures& f) {
    // 50 MiB; for example 2.5 s gives 20.0 MiB/s.
    const double mib = static_cast<double>(streamByteCount) / (1024.0 * 1024.0);
    std::printf("  ours -> ours         %6.2f s  %6.1f MiB/s   (the relay without an SDK end)\n",
                f.oursToOursS, mib / f.oursToOursS);
}

void print(const Figures& f) {
    const double mib = static_cast<double>(streamByteCount) / (1024.0 * 1024.0);
    std::printf("control round trip, %d messages on \"qs.control\" (ms)\n", messageCount);
    std::printf("  ours <-> SDK echo    p50 %7.3f   p99 %7.3f\n", f.oursP50, f.oursP99);
    std::printf("  SDK  <-> SDK echo    p50 %7.3f   p99 %7.3f   (baseline)\n", f.sdkP50, f.sdkP99);
    // Ours over the SDK's figure; the goal lets ours be up to 20% slower, for example p50 0.60 ms
    // against 0.50 ms gives 1.20.
    std::printf("  ratio                p50 %7.2f   p99 %7.2f   (goal <= 1.20)\n",
                f.oursP50 / f.sdkP50, f.oursP99 / f.sdkP99);
    std::printf("byte stream, %.0f MiB (s, MiB/s)\n", mib);
    std::printf("  ours -> SDK          %6.2f s  %6.1f MiB/s\n", f.oursToSdkS, mib / f.oursToSdkS);
    std::printf("  SDK  -> SDK          %6.2f s  %6.1f MiB/s   (baseline)\n", f.sdkToSdkS,
                mib / f.sdkToSdkS);
    // A ratio of times, so above 1 means our end took longer; 1.8 s against 1.5 s gives 1.20.
    std::printf("  ratio                %6.2f                  (goal <= 1.20)\n",
                f.oursToSdkS / f.sdkToSdkS);
    std::printf("  SDK  -> ours         %6.2f s  %6.1f MiB/s\n", f.sdkToOursS, mib / f.sdkToOursS);
    std::printf("  SDK  -> SDK          %6.2f s  %6.1f MiB/s   (baseline)\n", f.sdkToSdkBackS,
                mib / f.sdkToSdkBackS);
    std::printf("  ratio                %6.2f                  (goal <= 1.20)\n",
                f.sdkToOursS / f.sdkToSdkBackS);
    printOursToOurs(f);
}

}  // namespace
}  // namespace quorva::livekit::interop

int main(int argc, char** argv) {
    using namespace quorva::livekit::interop;
    quorva::test::enterNetworkNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    // gst_init removes GStreamer's own options from argc and argv, so the "ours" argument is read
    // after it.
    gst_init(&argc, &argv);
    // "ours": only the stream between two clients of ours (no SDK participant).
    const bool oursOnly = argc > 1 && std::string_view(argv[1]) == "ours";
    int status = 0;
    try {
        Devstack server;
        server.start();
        Figures figures;
        // The chosen coroutine runs with a 15-minute limit; its exception comes back in
        // outcome.error and is rethrown so the catch below reports it.
        const auto outcome =
            quorva::test::run(oursOnly ? oursToOurs(server, figures) : measure(server, figures),
                              std::chrono::minutes(15));
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if (oursOnly) {
            // 1048576 is 1024 x 1024, as in printOursToOurs.
            std::printf("byte stream, %.0f MiB\n",
                        static_cast<double>(streamByteCount) / 1048576.0);
            printOursToOurs(figures);
        } else {
            print(figures);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_livekit-data: %s\n", error.what());
        status = 1;
    }
    // Reached on success and failure alike, after the server has gone out of scope.
    gst_deinit();
    return status;
}
