// The session's room service on the LiveKit client, against the development server with
// an official-SDK participant as the supporter.
#include "livekit_room_factory.h"
#include "interop/interop_support.h"
#include "interop/run_test.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace quorva::livekit::interop {
namespace {

// Everything one subscription heard, kept so the test can compare what arrives before and after
// that subscription is disposed; disconnects are only counted, since that handler gets no
// identity.
struct Seen {
    std::vector<quorva::DataPacket> data;
    QStringList connected;
    QStringList left;
    int disconnects = 0;
};

// Handlers that record into `seen` and wake `wake` (all but the disconnect).
quorva::RoomEventHandlers recordInto(Seen& seen, RoomEvents& wake) {
    quorva::RoomEventHandlers handlers;
    // The lambdas capture `seen` and `wake` by reference, so both must outlive the subscription;
    // in sessionRoom they are locals of the coroutine, and each subscription is disposed before it
    // returns.
    handlers.dataReceived = [&](const quorva::DataPacket& packet) {
        seen.data.push_back(packet);
        wake.changed();
    };
    handlers.participantConnected = [&](const QString& identity) {
        seen.connected.append(identity);
        wake.changed();
    };
    handlers.participantDisconnected = [&](const QString& identity) {
        seen.left.append(identity);
        wake.changed();
    };
    // Nothing waits on a disconnect, so there is no wake here; the test reads the count right
    // after disconnect() returns.
    handlers.disconnected = [&] { ++seen.disconnects; };
    return handlers;
}

// The reader and sender are taken by value so they stay alive in the coroutine after the stream
// handler returns; the pointers target sessionRoom's locals, and `done` is how the test learns the
// drain finished.
QCoro::Task<> drainInto(std::unique_ptr<quorva::ByteStreamReader> reader, QString sender,
                        quorva::ByteStreamInfo* info, QString* from, QByteArray* content,
                        bool* done) {
    *info = reader->info();
    *from = sender;
    // A falsy result from readChunk ends the stream; chunks are appended in the order they are
    // read.
    while (const auto chunk = co_await reader->readChunk()) {
        content->append(*chunk);
    }
    *done = true;
}

// The agent joins first, so by the time the client connects its remote list already holds agent-7.
QCoro::Task<> sessionRoom(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-7")),
                  {QStringLiteral("qs.file")});
    // A null result means the joined event did not arrive within joinWait.
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());

    LiveKitRoomFactory::Options options;
    options.connectTimeout = 60s;  // a loaded sanitizer run joins slowly
    LiveKitRoomFactory factory(std::move(options));
    const std::shared_ptr<quorva::Room> room = factory.createRoom();
    RoomEvents wake;
    Seen seen;
    // Subscribed before the connect, as the session does.
    auto subscription = room->subscribe(recordInto(seen, wake));
    // Before connect there is no local participant.
    EXPECT_EQ(room->localParticipant(), nullptr);

    quorva::ByteStreamInfo incomingInfo;
    QString incomingFrom;
    QByteArray incoming;
    bool incomingDone = false;
    // The stream handler is in place before connect, like the subscription.
    room->registerByteStreamHandler(
        QStringLiteral("qs.file"),
        [&](std::unique_ptr<quorva::ByteStreamReader> reader, QString sender) {
            drainInto(std::move(reader), sender, &incomingInfo, &incomingFrom, &incoming,
                      &incomingDone);
        });

    co_await room->connect(server.url(), server.token(QStringLiteral("device-1")));
    quorva::LocalParticipant* local = room->localParticipant();
    // Without a local participant the rest would dereference null, so the test stops here with a
    // recorded failure.
    if (!local) {
        ADD_FAILURE() << "no local participant after connect";
        co_return;
    }
    EXPECT_EQ(local->identity(), QStringLiteral("device-1"));
    EXPECT_EQ(room->remoteParticipantIdentities(), QStringList{QStringLiteral("agent-7")});

    // Control messages both ways.
    quorva::PublishDataOptions control;
    control.topic = QStringLiteral("qs.control");
    co_await local->publishData(R"({"v":1,"t":"screen"})", control);
    const Json got = co_await agent.next(QStringLiteral("data"));
    EXPECT_EQ(got["payload"], R"({"v":1,"t":"screen"})");
    EXPECT_EQ(got["topic"], "qs.control");
    agent.send(Json::parse(R"({"cmd":"publish","topic":"qs.control","payload":"{\"v\":1}"})"));
    // until rechecks the predicate each time a handler calls changed().
    EXPECT_TRUE(co_await wake.until([&] { return !seen.data.empty(); }));
    // Guarded so a wait that gave up fails the expectation above instead of indexing an empty
    // vector.
    if (!seen.data.empty()) {
        EXPECT_EQ(seen.data[0].payload, QByteArray(R"({"v":1})"));
        EXPECT_EQ(seen.data[0].topic, QStringLiteral("qs.control"));
        EXPECT_EQ(seen.data[0].senderIdentity, std::optional<QString>(QStringLiteral("agent-7")));
    }

    // A file each way.
    quorva::ByteStreamHeader header;
    header.name = QStringLiteral("notes.txt");
    header.mimeType = QStringLiteral("application/octet-stream");
    header.topic = QStringLiteral("qs.file");
    header.destinationIdentities = QStringList{QStringLiteral("agent-7")};
    header.attributes.append({QStringLiteral("ref"), QStringLiteral("req-1")});
    // totalSize matches the 40,000 bytes written below, and the destination limits delivery to
    // agent-7.
    header.totalSize = 40'000;
    auto writer = co_await local->streamBytes(header);
    const QByteArray file = pattern(0, 40'000);
    co_await writer->write(file);
    co_await writer->close();
    // The agent reports a SHA-256 of what it received rather than the bytes, compared here as
    // lowercase hex.
    const Json stream = co_await agent.next(QStringLiteral("stream"));
    EXPECT_EQ(stream["name"], "notes.txt");
    EXPECT_EQ(stream["attributes"]["ref"], "req-1");
    EXPECT_EQ(stream["sha256"],
              QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex().toStdString());

    // The supporter is expected to fill its 70,000 bytes with the same pattern, as the content
    // check below shows.
    agent.send(Json::parse(R"({"cmd":"sendStream","topic":"qs.file","name":"tool.sh",
        "size":70000,"destinations":["device-1"]})"));
    EXPECT_TRUE(co_await wake.until([&] { return incomingDone; }));
    EXPECT_EQ(incomingFrom, QStringLiteral("agent-7"));
    EXPECT_EQ(incomingInfo.name, QStringLiteral("tool.sh"));
    EXPECT_EQ(incomingInfo.size, std::optional<qint64>(70'000));
    EXPECT_FALSE(incomingInfo.id.isEmpty());
    EXPECT_EQ(incoming, pattern(0, 70'000));

    // Media is not part of this client yet: a readable failure, not a silent one.
    bool refused = false;
    // Any std::exception counts as the refusal; a call that returns normally leaves `refused`
    // false.
    try {
        co_await room->createScreenShareTrack({});
    } catch (const std::exception&) {
        refused = true;
    }
    EXPECT_TRUE(refused);

    agent.send(Json::parse(R"({"cmd":"leave"})"));
    // The agent's leave must reach the disconnect handler and also empty the room's remote list.
    EXPECT_TRUE(co_await wake.until([&] { return !seen.left.isEmpty(); }));
    EXPECT_EQ(seen.left, QStringList{QStringLiteral("agent-7")});
    EXPECT_TRUE(room->remoteParticipantIdentities().isEmpty());

    // After dispose() nothing reaches the subscription, while a later one hears the room.
    Seen later;
    // The new subscription shares `wake`, so the waits below resume on its events too.
    auto witness = room->subscribe(recordInto(later, wake));
    co_await subscription->dispose();
    // Snapshots are taken after dispose completes, so any later growth can only come from the
    // disposed subscription.
    const std::size_t dataBefore = seen.data.size();
    const QStringList connectedBefore = seen.connected;
    SdkPeer second(server.url(), server.token(QStringLiteral("agent-8")), {});
    EXPECT_FALSE((co_await second.next(QStringLiteral("joined"), joinWait)).is_null());
    second.send(Json::parse(R"({"cmd":"publish","topic":"qs.control","payload":"{\"v\":2}"})"));
    // The wait is on the data; agent-8's join is checked afterwards.
    EXPECT_TRUE(co_await wake.until([&] { return !later.data.empty(); }));
    EXPECT_EQ(later.connected, QStringList{QStringLiteral("agent-8")});
    EXPECT_EQ(seen.data.size(), dataBefore) << "a disposed subscription still received data";
    EXPECT_EQ(seen.connected, connectedBefore) << "a disposed subscription still saw a join";
    // Only the live subscription should count the disconnect: `later` reaches 1, `seen` stays 0.
    co_await room->disconnect();
    EXPECT_EQ(later.disconnects, 1);
    EXPECT_EQ(seen.disconnects, 0) << "a disposed subscription still reported";
    co_await witness->dispose();
    // After disconnect the local participant is gone again, as it was before connect.
    EXPECT_EQ(room->localParticipant(), nullptr);
    co_await room->dispose();
}

TEST(LiveKitRoomFactory, ServesTheSessionsRoomOperations) {
    Devstack server;
    ASSERT_NO_THROW(server.start());
    // The 120 s limit covers the whole coroutine, including the 60 s connect timeout.
    runTest(sessionRoom(server), std::chrono::seconds(120));
}

}  // namespace
}  // namespace quorva::livekit::interop
