// An in-memory LiveKit room for tests and for running the app without a network.
//
// FakeRoomFactory makes one FakeRoom per createRoom(); the FakeRoom is the test's handle on
// it and outlives the Room object the session holds. A test plays the other side through
// it (participants join and leave, data packets with topic and sender, byte streams in
// chunks, a dropped connection) and reads what the session did (packets published, the
// screen track, microphone switches, outgoing streams, the order of the teardown calls).
// Operations fail on demand (`fail`) and can be held at a Gate.
//
// Every operation completes at once unless it is held, so a test drives the session
// without an event loop. Thread: one thread.
#pragma once

#include "platform/room.h"
#include "quorva_support_protocol.h"
#include "session/fake/gate.h"

#include <QList>
#include <QMap>

#include <memory>
#include <vector>

namespace quorva::fake {

/// One incoming stream the test sent, and how far the session read it.
struct IncomingStream {
    ByteStreamInfo info;
    QList<QByteArray> chunks;
    /// Reading the chunk with this index fails (std::runtime_error); -1 never.
    int failAtChunk = -1;
    /// When set, reading waits at this gate before the chunk with index pauseAtChunk.
    std::shared_ptr<Gate> pause;
    int pauseAtChunk = -1;

    int chunksRead = 0;
    bool drained = false;
    bool readerDestroyed = false;
};

/// One outgoing stream the session opened.
struct OutgoingStream {
    ByteStreamHeader header;
    QList<QByteArray> chunks;
    bool closed = false;
    std::optional<QString> abortReason;  ///< set when the stream was ended as failed
    QByteArray bytes() const;
};

class FakeRoom : public std::enable_shared_from_this<FakeRoom> {
public:
    struct Failures {
        bool connect = false;
        bool noLocalParticipant = false;
        bool createTrack = false;
        bool publishTrack = false;
        bool publishData = false;
        bool microphone = false;
        bool openStream = false;
        int streamWriteAt = -1;  ///< index of the write that fails; -1 never
        bool closeStream = false;
        bool disposeSubscription = false;
        bool stopTrack = false;
        bool disconnect = false;
        bool dispose = false;
    };
    Failures fail;
    /// When set, publishData waits here until the gate opens.
    std::shared_ptr<Gate> holdPublishData;
    /// When set, connect waits here until the gate opens.
    std::shared_ptr<Gate> holdConnect;

    // ---- the other side ----
    /// A remote participant joins (after the others), with a display name, and the
    /// session is told.
    void join(const QString& identity, const QString& name = {});
    /// A remote participant leaves and the session is told.
    void leave(const QString& identity);
    /// A data packet arrives from `sender` (none: from the server).
    void deliverData(QByteArray payload, const QString& topic, std::optional<QString> sender);
    /// Encodes `message` and delivers it on "qs.control".
    void deliverMessage(const protocol::Json& message, const QString& sender);
    /// The room drops: the session gets the disconnected event.
    void dropConnection();
    /// The connection drops and the room client starts getting it back: the session gets
    /// the reconnecting event.
    void startReconnecting();
    /// The room is back with `present` as its remote participants (display names kept):
    /// those gone and those new are reported, then the reconnected event.
    void finishReconnecting(const QStringList& present);
    /// The server mutes the microphone track: the session gets the event.
    void muteMicrophoneFromServer();
    /// A byte stream arrives on `topic`; returns its record. Without a handler for the
    /// topic nothing happens (the record shows no reading).
    std::shared_ptr<IncomingStream> sendStream(const QString& sender, const QString& topic,
                                               ByteStreamInfo info, QList<QByteArray> chunks);
    /// Same, for a prepared record (failures, pauses).
    void sendStream(const QString& sender, const QString& topic,
                    std::shared_ptr<IncomingStream> stream);

    // ---- what the session did ----
    bool connected = false;
    QString url;
    QString token;
    std::optional<ScreenShareOptions> trackOptions;
    bool trackPublished = false;
    bool trackStopped = false;
    std::vector<bool> microphoneSwitches;
    bool microphoneOn = false;
    /// Payloads the session published, with their options, oldest first.
    std::vector<std::pair<QByteArray, PublishDataOptions>> published;
    std::vector<std::shared_ptr<OutgoingStream>> outgoing;
    /// "subscribe", "connect", "unregister qs.file", "dispose subscription",
    /// "stop track", "disconnect", "dispose", ... in call order.
    QStringList calls;
    bool disposed = false;

    QStringList remoteIdentities;
    QMap<QString, QString> remoteNames;
    std::size_t activeSubscriptions() const;
    bool hasByteStreamHandler(const QString& topic) const;
    /// The published messages, decoded; optionally only those of one type.
    std::vector<protocol::Json> sent(std::string_view type = {}) const;

    /// The Room object the session uses (made by the factory).
    std::shared_ptr<Room> makeRoom();

    struct Subscription {
        RoomEventHandlers handlers;
        bool active = true;
    };
    std::vector<std::shared_ptr<Subscription>> subscriptions;
    std::vector<std::pair<QString, ByteStreamHandler>> streamHandlers;

private:
    std::vector<std::shared_ptr<Subscription>> liveSubscriptions() const;
};

class FakeRoomFactory final : public RoomFactory {
public:
    std::shared_ptr<Room> createRoom() override;

    /// Copied into every new room.
    FakeRoom::Failures failures;
    /// Called with every new room before the session sees it.
    std::function<void(FakeRoom&)> prepare;
    /// Every room made, oldest first.
    std::vector<std::shared_ptr<FakeRoom>> rooms;
    std::shared_ptr<FakeRoom> last() const { return rooms.empty() ? nullptr : rooms.back(); }
};

}  // namespace quorva::fake
