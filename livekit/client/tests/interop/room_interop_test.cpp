// The room client against the development server, with official-SDK participants as
// the other side.
#include "interop_support.h"
#include "run_test.h"

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <algorithm>
#include <array>
#include <utility>

namespace quorva::livekit::interop {
namespace {

// Fixture that starts a fresh server before each test body; a throw from start() is a fatal
// failure in SetUp, so gtest skips the body and no coroutine runs against a server that never came
// up.
class RoomInterop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_THROW(server.start()); }

    // Default-constructed; the parameterised suites further down build their own with --test-hooks
    // instead of using this fixture.
    Devstack server;
};

// Order carries the checks: agent-first joins before us, so it must already be listed on connect;
// agent-second joins after, so it must arrive as an event. Then agent-first leaves, and finally we
// leave and agent-second, still present, must see it.
QCoro::Task<> joinAndLeave(Devstack& server) {
    SdkPeer first(server.url(), server.token(QStringLiteral("agent-first")));
    const Json firstJoined = co_await first.next(QStringLiteral("joined"), joinWait);
    EXPECT_FALSE(firstJoined.is_null()) << "the SDK participant did not join";

    Room room(roomyOptions());
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    EXPECT_EQ(room.state(), ConnectionState::connected);
    EXPECT_NE(room.localParticipant(), nullptr);
    if (room.localParticipant()) {
        EXPECT_EQ(room.localParticipant()->identity(), QStringLiteral("client"));
    }
    // Only one identity here, because agent-second is not created until below.
    EXPECT_EQ(room.remoteParticipantIdentities(), QStringList{QStringLiteral("agent-first")});
    // The predicate skips participantConnected events for any other identity, so only ours ends
    // the 20 s wait; a null result means it never came.
    const Json seen = co_await first.next(QStringLiteral("participantConnected"), 20s,
                                          [](const Json& e) { return e["identity"] == "client"; });
    EXPECT_FALSE(seen.is_null()) << "the SDK participant did not see ours";

    SdkPeer second(server.url(), server.token(QStringLiteral("agent-second")));
    // Waits until at least one remote join is recorded, then requires the list to be exactly
    // agent-second.
    EXPECT_TRUE(co_await events.until([&] { return !events.connected.isEmpty(); }));
    EXPECT_EQ(events.connected, QStringList{QStringLiteral("agent-second")});
    // Expected in join order: first before second.
    EXPECT_EQ(room.remoteParticipantIdentities(),
              (QStringList{QStringLiteral("agent-first"), QStringLiteral("agent-second")}));

    first.send(Json::parse(R"({"cmd":"leave"})"));
    EXPECT_TRUE(co_await events.until([&] { return !events.disconnectedParticipants.isEmpty(); }));
    EXPECT_EQ(events.disconnectedParticipants, QStringList{QStringLiteral("agent-first")});
    EXPECT_EQ(room.remoteParticipantIdentities(), QStringList{QStringLiteral("agent-second")});

    co_await room.disconnect();
    EXPECT_EQ(room.state(), ConnectionState::disconnected);
    EXPECT_EQ(room.localParticipant(), nullptr);
    // A client-initiated disconnect must produce exactly one room disconnect, with the
    // clientInitiated reason.
    EXPECT_EQ(events.roomDisconnects, std::vector{DisconnectReason::clientInitiated});
    // Asked of the second peer because the first has already left.
    const Json left = co_await second.next(QStringLiteral("participantDisconnected"), 20s,
                                           [](const Json& e) { return e["identity"] == "client"; });
    EXPECT_FALSE(left.is_null()) << "the SDK participant did not see ours leave";
    co_await room.dispose();
}

TEST_F(RoomInterop, JoinsSeesParticipantsAndLeavesBothWays) {
    runTest(joinAndLeave(server));
}

// Filter for SdkPeer::next that keeps only data events whose from field is "client", so packets
// from the other agent never satisfy a wait.
bool fromClient(const Json& event) {
    return event["from"] == "client";
}

// An empty destination list, the default, is a broadcast: the first publish below uses it and both
// peers must receive it.
DataPublishOptions onTopic(const QString& topic, const QStringList& destinations = {}) {
    DataPublishOptions options;
    options.topic = topic;
    options.destinationIdentities = destinations;
    return options;
}

// Exercises data packets in four shapes: our broadcast, a peer's packet to us, our packet to one
// destination, and a peer's packet to someone else. It ends on the payload size limit.
QCoro::Task<> dataBothWays(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-a")));
    SdkPeer other(server.url(), server.token(QStringLiteral("agent-b")));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    EXPECT_FALSE((co_await other.next(QStringLiteral("joined"), joinWait)).is_null());

    Room room(roomyOptions());
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    LocalParticipant* local = room.localParticipant();
    // Every later publish goes through this pointer, so without it the test records a failure and
    // ends the coroutine.
    if (!local) {
        ADD_FAILURE() << "no local participant";
        co_return;
    }

    // Ours to every participant.
    co_await local->publishData("{\"t\":\"hello\"}", onTopic(QStringLiteral("qs.control")));
    // Each peer must get the same broadcast, each within its own 20 s.
    const std::array<SdkPeer*, 2> peers{&agent, &other};
    for (SdkPeer* peer : peers) {
        const Json data = co_await peer->next(QStringLiteral("data"), 20s, fromClient);
        EXPECT_EQ(data["topic"], "qs.control");
        EXPECT_EQ(data["payload"], "{\"t\":\"hello\"}");
        EXPECT_EQ(data["from"], "client");
    }

    // Theirs to us.
    agent.send(Json::parse(R"({"cmd":"publish","topic":"qs.control","payload":"from the agent"})"));
    // events.data fills in arrival order; index 0 is the agent's packet because nothing else was
    // sent to us before it.
    EXPECT_TRUE(co_await events.until([&] { return !events.data.empty(); }));
    if (!events.data.empty()) {
        EXPECT_EQ(events.data[0].payload, QByteArray("from the agent"));
        EXPECT_EQ(events.data[0].topic, QStringLiteral("qs.control"));
        EXPECT_EQ(events.data[0].sender, QStringLiteral("agent-a"));
    }

    // Ours to one destination only: agent-a sees the later broadcast but never the first.
    const QStringList onlyB{QStringLiteral("agent-b")};
    // Published before the broadcast. agent-a's next packet from the client must therefore be "for
    // everyone", which shows the targeted one never reached it. agent-b must get both, in publish
    // order.
    co_await local->publishData("only for b", onTopic(QStringLiteral("qs.control"), onlyB));
    co_await local->publishData("for everyone", onTopic(QStringLiteral("qs.other")));
    const Json first = co_await agent.next(QStringLiteral("data"), 20s, fromClient);
    EXPECT_EQ(first["payload"], "for everyone");
    EXPECT_EQ(first["topic"], "qs.other");
    const Json limited = co_await other.next(QStringLiteral("data"), 20s, fromClient);
    EXPECT_EQ(limited["payload"], "only for b");
    EXPECT_EQ((co_await other.next(QStringLiteral("data"), 20s, fromClient))["payload"],
              "for everyone");

    // Theirs to someone else never reaches us.
    other.send(Json::parse(
        R"({"cmd":"publish","topic":"qs.control","payload":"to a","destinations":["agent-a"]})"));
    // Sent right after the packet addressed to agent-a. If that packet wrongly reached us it would
    // come first and take index 1, so the check on index 1 relies on one sender's packets arriving
    // in send order.
    other.send(Json::parse(R"({"cmd":"publish","topic":"qs.control","payload":"to all"})"));
    EXPECT_TRUE(co_await events.until([&] { return events.data.size() >= 2; }));
    if (events.data.size() >= 2) {
        EXPECT_EQ(events.data[1].payload, QByteArray("to all"));
        EXPECT_EQ(events.data[1].sender, QStringLiteral("agent-b"));
    }

    // A packet's payload goes up to 15,000 bytes; beyond that is a byte stream's job.
    QString refusal;
    // 15,001 bytes is one over the limit and must throw a RoomError naming it; if nothing throws,
    // refusal stays empty and the check below fails.
    try {
        co_await local->publishData(QByteArray(15'001, 'x'), onTopic(QStringLiteral("qs.big")));
    } catch (const RoomError& error) {
        refusal = QString::fromUtf8(error.what());
    }
    EXPECT_TRUE(refusal.contains(QLatin1String("at most 15000 bytes"))) << refusal.toStdString();
    // Exactly 15,000 bytes must be accepted. agent-a's next packet from the client must be this
    // one, intact, since it never received the targeted "only for b".
    co_await local->publishData(QByteArray(15'000, 'y'), onTopic(QStringLiteral("qs.big")));
    const Json largest = co_await agent.next(QStringLiteral("data"), 20s, fromClient);
    EXPECT_EQ(largest["topic"], "qs.big");
    EXPECT_EQ(largest["payload"], std::string(15'000, 'y'));
    co_await room.dispose();
}

TEST_F(RoomInterop, DataBothWaysWithTopicSenderAndDestinations) {
    runTest(dataBothWays(server));
}

// Eight write windows of 1 MiB and over five hundred chunks: enough to exercise the window,
// the chunking and the hand-over as data arrives. The SDK peer hex-dumps every SCTP packet into
// its log, so its speed, not ours, sets how long a stream takes here; the full 50 MiB a file may
// have goes through bench/livekit-data instead.
constexpr quint64 largeStream = 8 * 1024 * 1024;

// Writes largeStream bytes to agent-a only, hashing each piece as it goes. The peer's report of
// name, topic, attributes, size, received count and SHA-256 hex must then match.
QCoro::Task<> streamToSdk(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-a")),
                  {QStringLiteral("qs.file")});
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    Room room(roomyOptions());
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    LocalParticipant* local = room.localParticipant();
    if (!local) {
        ADD_FAILURE() << "no local participant";
        co_return;
    }
    StreamBytesOptions options;
    options.topic = QStringLiteral("qs.file");
    options.name = QStringLiteral("report.pdf");
    options.attributes.insert(QStringLiteral("ref"), QStringLiteral("request-1"));
    options.destinationIdentities = QStringList{QStringLiteral("agent-a")};
    options.totalSize = largeStream;
    auto writer = co_await local->streamBytes(options);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 8 MiB / 256 KiB gives 32 writes; std::min only shortens a final piece when the total is not
    // a multiple of pieceBytes, which it is here.
    constexpr qsizetype pieceBytes = 256 * 1024;
    for (quint64 offset = 0; offset < largeStream; offset += pieceBytes) {
        const QByteArray piece = pattern(
            offset, static_cast<qsizetype>(std::min<quint64>(pieceBytes, largeStream - offset)));
        hash.addData(piece);
        co_await writer->write(piece);
    }
    co_await writer->close();
    // 240 s because the peer's logging sets the pace; runTest's 300 s leaves room for the join and
    // the upload.
    const Json stream = co_await agent.next(QStringLiteral("stream"), 240s);
    EXPECT_EQ(stream["name"], "report.pdf");
    EXPECT_EQ(stream["topic"], "qs.file");
    EXPECT_EQ(stream["from"], "client");
    EXPECT_EQ(stream["attributes"]["ref"], "request-1");
    // Options set no MIME type, so this checks the one the stream carries by default.
    EXPECT_EQ(stream["mimeType"], "application/octet-stream");
    EXPECT_EQ(stream["size"], largeStream);
    EXPECT_EQ(stream["received"], largeStream);
    EXPECT_EQ(stream["sha256"], hash.result().toHex().toStdString());
    co_await room.dispose();
}

TEST_F(RoomInterop, StreamsALargeFileToAnSdkParticipant) {
    runTest(streamToSdk(server), 300s);
}

// State filled by readStream and read by the test once done is true. It is passed as a raw
// pointer, so it must outlive the reader coroutine; it lives in streamFromSdk's frame until after
// that wait.
struct ReceivedStream {
    ByteStreamInfo info;
    QString sender;
    quint64 bytes = 0;
    qsizetype largestChunk = 0;
    QByteArray sha256;
    bool firstChunkBeforeEnd = false;
    QString error;
    bool done = false;
};

// Drains the reader until readChunk yields an empty result, adding sizes, tracking the largest
// chunk and hashing. A StreamError ends the loop and is recorded, not rethrown. done and
// events->changed() come last so a waiting until() sees finished results.
QCoro::Task<> readStream(std::unique_ptr<ByteStreamReader> reader, QString sender,
                         ReceivedStream* out, SdkPeer* peer, RoomEvents* events) {
    out->info = reader->info();
    out->sender = sender;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    try {
        while (const auto chunk = co_await reader->readChunk()) {
            // bytes stays zero until a chunk with data is counted, so this runs on the first
            // chunk. A 0 ms wait finds streamSent only if the peer already reported it; a null
            // result means data reached us before the sender finished.
            if (out->bytes == 0) {
                // The sender is still writing when the first chunk is in our hands.
                out->firstChunkBeforeEnd =
                    (co_await peer->next(QStringLiteral("streamSent"), 0ms)).is_null();
            }
            out->bytes += static_cast<quint64>(chunk->size());
            out->largestChunk = std::max(out->largestChunk, chunk->size());
            hash.addData(*chunk);
        }
    } catch (const StreamError& error) {
        out->error = QString::fromUtf8(error.what());
    }
    out->sha256 = hash.result().toHex();
    out->done = true;
    events->changed();
}

// The handler is registered before connect and before the agent is told to send. It starts
// readStream without awaiting it, and captures received, agent and events by reference, all alive
// until this coroutine returns.
QCoro::Task<> streamFromSdk(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-a")));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    Room room(roomyOptions());
    RoomEvents events(room);
    ReceivedStream received;
    room.registerByteStreamHandler(
        QStringLiteral("qs.file"), [&](std::unique_ptr<ByteStreamReader> reader, QString sender) {
            readStream(std::move(reader), sender, &received, &agent, &events);
        });
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    Json send = Json::parse(R"({"cmd":"sendStream","topic":"qs.file","name":"setup.exe",
        "attributes":{"ref":"r-9"},"destinations":["client"]})");
    // Set after parsing because the size comes from the C++ constant, not the JSON literal.
    send["size"] = largeStream;
    agent.send(send);
    const Json sent = co_await agent.next(QStringLiteral("streamSent"), 240s);
    // Up to 60 s more after streamSent, for the reader to drain what is still queued.
    EXPECT_TRUE(co_await events.until([&] { return received.done; }, 60s));
    EXPECT_EQ(received.error, QString());
    EXPECT_EQ(received.sender, QStringLiteral("agent-a"));
    EXPECT_EQ(received.info.name, QStringLiteral("setup.exe"));
    EXPECT_EQ(received.info.topic, QStringLiteral("qs.file"));
    EXPECT_EQ(received.info.attributes.value(QStringLiteral("ref")), QStringLiteral("r-9"));
    EXPECT_EQ(received.info.totalSize, std::optional<quint64>(largeStream));
    EXPECT_FALSE(received.info.id.isEmpty());
    EXPECT_EQ(received.bytes, largeStream);
    // No handed-over chunk may exceed streamChunkSizeBytes.
    EXPECT_LE(received.largestChunk, streamChunkSizeBytes);
    EXPECT_TRUE(received.firstChunkBeforeEnd) << "the stream was not handed over as it arrived";
    // Our digest of what arrived against the one the sender reported.
    EXPECT_EQ(received.sha256.toStdString(), sent["sha256"]);
    co_await room.dispose();
}

TEST_F(RoomInterop, ReadsALargeStreamChunkByChunk) {
    runTest(streamFromSdk(server), 300s);
}

// One refused-join case: a label for failure messages, URL, token, connect time-out, and a
// substring the ConnectError text must contain.
struct RefusedJoin {
    const char* what;
    QString url;
    QString token;
    std::chrono::milliseconds connectTimeout;
    const char* errorContains;
};

// Each case uses a fresh Room and expects a ConnectError. A case that connects without throwing
// leaves error empty and fails. Afterwards the room must be disconnected with no local
// participant, and it is disposed before the next case.
QCoro::Task<> refusedJoins(Devstack& server) {
    // Accepts TCP connections and never answers the WebSocket upgrade.
    QTcpServer silent;
    // Gives the "no answer to the upgrade" case a port that accepts TCP; its 1 s connect time-out
    // makes the failure come from the timer, hence "within 1 s".
    EXPECT_TRUE(silent.listen(QHostAddress(serverHost), 7990));
    const std::vector<RefusedJoin> cases{
        {"token signed with another secret", server.url(),
         mintToken("another secret", QStringLiteral("client"), QStringLiteral("room-1")), 15s,
         "refused the token"},
        {"nothing listening", QStringLiteral("ws://10.77.0.2:7999"),
         server.token(QStringLiteral("client")), 15s, "could not reach the LiveKit server"},
        {"no answer to the upgrade", QStringLiteral("http://%1:7990").arg(serverHost),
         server.token(QStringLiteral("client")), 1s, "within 1 s"},
        {"not a LiveKit URL", QStringLiteral("ftp://%1:7880").arg(serverHost),
         server.token(QStringLiteral("client")), 15s, "is not a LiveKit URL"},
    };
    for (const RefusedJoin& refused : cases) {
        RoomOptions options;
        options.connectTimeout = refused.connectTimeout;
        Room room(options);
        QString error;
        try {
            co_await room.connect(refused.url, refused.token);
        } catch (const ConnectError& failure) {
            error = QString::fromUtf8(failure.what());
        }
        EXPECT_TRUE(error.contains(QLatin1String(refused.errorContains)))
            << refused.what << ": " << error.toStdString();
        EXPECT_EQ(room.state(), ConnectionState::disconnected) << refused.what;
        EXPECT_EQ(room.localParticipant(), nullptr) << refused.what;
        co_await room.dispose();
    }
}

TEST_F(RoomInterop, RefusedJoinsFailWithAReadableError) {
    runTest(refusedJoins(server));
}

QCoro::Task<> serverStopsAnswering(Devstack& server) {
    RoomOptions options = roomyOptions();
    options.recoveryTimeout = 3s;
    Room room(options);
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    // From here the server stops answering. The room must start reconnecting within 25,000 ms, and
    // the 40 s wait turns a late event into a failed bound, not a silent time-out.
    server.freeze();
    QElapsedTimer clock;
    clock.start();
    // The server announces a 15-second ping time-out; the rest is slack for a loaded
    // sanitizer run. The room then tries to get back for its recovery time-out.
    EXPECT_TRUE(co_await events.until([&] { return events.reconnecting > 0; }, 40s));
    EXPECT_LE(clock.elapsed(), 25'000);
    EXPECT_EQ(room.state(), ConnectionState::reconnecting);
    // With recoveryTimeout at 3 s the recovery gives up: exactly one signalClose disconnect and no
    // reconnected event.
    EXPECT_TRUE(co_await events.until([&] { return !events.roomDisconnects.empty(); }, 40s));
    EXPECT_EQ(events.roomDisconnects, std::vector{DisconnectReason::signalClose});
    EXPECT_EQ(events.reconnected, 0);
    EXPECT_EQ(room.state(), ConnectionState::disconnected);
    server.thaw();
    co_await room.dispose();
}

TEST_F(RoomInterop, ReportsDisconnectedWhenTheServerStopsAnswering) {
    runTest(serverStopsAnswering(server));
}

// The server breaks our connection (devstack --test-hooks) and the room gets it back:
// resumed or joined again, it is one participant to the others and data flows both ways.
QCoro::Task<> recovers(Devstack& server, QString fault) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-1")));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    // Starts the agent echoing on topic "echo". The "echoing" acknowledgement confirms it before
    // any fault is injected.
    agent.send({{"cmd", "echo"}, {"topic", "echo"}});
    EXPECT_FALSE((co_await agent.next(QStringLiteral("echoing"))).is_null());
    // Roomy limits: a loaded machine must not turn a slow join into a failed recovery
    // (the time-out itself is tested with a frozen server).
    RoomOptions options = roomyOptions();
    options.recoveryTimeout = 60s;
    Room room(options);
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));

    QNetworkAccessManager network;
    // Hook for participant "client" in room-1; fault is the last path segment, and the server must
    // answer 204.
    const QUrl hook(QStringLiteral("http://%1:7880/test/rooms/room-1/participants/client/%2")
                        .arg(serverHost, fault));
    std::unique_ptr<QNetworkReply> reply(network.post(QNetworkRequest(hook), QByteArray()));
    // Each finished signal calls events.changed() so until() re-evaluates its predicate. The
    // &events context ends the connection if events goes first.
    QObject::connect(reply.get(), &QNetworkReply::finished, &events, [&] { events.changed(); });
    EXPECT_TRUE(co_await events.until([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);

    // Ends on either outcome, so a failed recovery stops the wait at once instead of after 90 s.
    // It must then be exactly one reconnecting and one reconnected.
    EXPECT_TRUE(co_await events.until(
        [&] { return events.reconnected > 0 || !events.roomDisconnects.empty(); }, 90s));
    EXPECT_EQ(events.reconnecting, 1);
    EXPECT_EQ(events.reconnected, 1);
    EXPECT_TRUE(events.roomDisconnects.empty());
    EXPECT_EQ(room.state(), ConnectionState::connected);
    EXPECT_EQ(room.remoteParticipantIdentities(), QStringList{QStringLiteral("agent-1")});
    // The data round-trip is skipped unless the room is connected.
    if (room.state() != ConnectionState::connected) {
        co_return;
    }

    // dataStillFlows yields a string that must be empty for the check to pass.
    EXPECT_EQ(co_await dataStillFlows(room, events, agent, "after"), "") << "after the recovery";
    co_await room.disconnect();
    co_await room.dispose();
}

// Parameterised by fault name. Each instance builds its own Devstack with --test-hooks, so it does
// not use the RoomInterop fixture.
class RoomRecovery : public ::testing::TestWithParam<const char*> {};

TEST_P(RoomRecovery, GetsTheConnectionBack) {
    Devstack server(serverHost, {QStringLiteral("--test-hooks")});
    ASSERT_NO_THROW(server.start());
    runTest(recovers(server, QString::fromLatin1(GetParam())), 180s);
}

/// Asks the development server to break the client's connection the way `fault` says;
/// the reply's status.
QCoro::Task<int> breakConnection(QString fault) {
    // The same hook as in recovers, awaited with QCoro's QNetworkReply support. It returns the
    // HTTP status, which is 0 when the reply has none.
    QNetworkAccessManager network;
    const QUrl hook(QStringLiteral("http://%1:7880/test/rooms/room-1/participants/client/%2")
                        .arg(serverHost, fault));
    std::unique_ptr<QNetworkReply> reply(network.post(QNetworkRequest(hook), QByteArray()));
    co_await reply.get();
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A room destroyed while it recovers, disposed first or not, leaves nothing behind:
// whatever its recovery was waiting for ends at once, and the sanitizer build's leak
// check at exit finds no part of it.
struct Drop {
    const char* fault;
    // Freezing after the room starts reconnecting leaves its recovery waiting on a silent server.
    bool frozen;   ///< the server stops answering: the resume or the new join waits
    bool dispose;  ///< dispose() before the room is destroyed
};

// The connect is retried up to three times, then the connection is broken and reconnecting
// awaited. Optionally the server is frozen for 500 ms, optionally the room disposed, then
// destroyed. The final 2 s sleep gives anything left behind time to run before the test ends.
QCoro::Task<> destroyedWhileRecovering(Devstack& server, Drop drop) {
    RoomOptions options = roomyOptions();
    options.recoveryTimeout = 60s;
    options.resumeTimeout = 60s;
    auto room = std::make_unique<Room>(options);
    RoomEvents events(*room);
    // The first join is not what is tested here, and a starved machine can miss the
    // server's 15 s for it.
    for (int attempt = 1;; ++attempt) {
        try {
            co_await room->connect(server.url(), server.token(QStringLiteral("client")));
            break;
        } catch (const ConnectError& error) {
            // attempt starts at 1, so the third ConnectError is rethrown and fails the test
            // through runTest.
            if (attempt == 3) {
                throw;
            }
            qInfo("joining again after: %s", error.what());
        }
    }
    EXPECT_EQ(co_await breakConnection(QString::fromLatin1(drop.fault)), 204);
    EXPECT_TRUE(co_await events.until([&] { return events.reconnecting > 0; }, 30s));
    if (drop.frozen) {
        server.freeze();
        co_await QCoro::sleepFor(500ms);
    }
    if (drop.dispose) {
        co_await room->dispose();
        EXPECT_EQ(room->state(), ConnectionState::disconnected);
    }
    room.reset();
    server.thaw();
    // Far less than any of the recovery's time-outs.
    co_await QCoro::sleepFor(2s);
}

class RoomDestroyedWhileRecovering : public ::testing::TestWithParam<Drop> {};

TEST_P(RoomDestroyedWhileRecovering, LeavesNothingBehind) {
    Devstack server(serverHost, {QStringLiteral("--test-hooks")});
    ASSERT_NO_THROW(server.start());
    runTest(destroyedWhileRecovering(server, GetParam()), 120s);
}

// Four cases: close-signal disposed, close-signal frozen, and leave-reconnect frozen with and
// without dispose. Names drop hyphens, which gtest does not accept, and append the flags;
// Drop{"close-signal", true, false} becomes closesignalFrozen.
INSTANTIATE_TEST_SUITE_P(
    Moments, RoomDestroyedWhileRecovering,
    ::testing::Values(Drop{"close-signal", false, true}, Drop{"close-signal", true, false},
                      Drop{"leave-reconnect", true, true}, Drop{"leave-reconnect", true, false}),
    [](const auto& info) {
        std::string name = info.param.fault;
        std::erase(name, '-');
        return name + (info.param.frozen ? "Frozen" : "") + (info.param.dispose ? "Disposed" : "");
    });

// Test names are the fault names without hyphens, such as leaveresume.
INSTANTIATE_TEST_SUITE_P(Faults, RoomRecovery,
                         ::testing::Values("leave-resume", "leave-reconnect", "close-signal"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace quorva::livekit::interop
