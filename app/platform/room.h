// The LiveKit room as the support session uses it: join, room events, the remote
// participants, reliable data packets, the screen-share track, the microphone switch and
// byte streams in both directions. A LiveKit client implements it through an adapter; the
// session fakes hold an in-memory room for tests and for running without a network.
//
// Thread: the Qt main thread. Implementations deliver every event and complete every task
// on it. Failing operations throw std::exception subclasses whose what() is readable.
// Re-entrancy: a handler may dispose its subscription, unregister a byte-stream handler and
// disconnect or dispose the room before it returns (the session tears down from inside the
// room-disconnected event and from inside a data packet); implementations must allow it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorva {

/// One data packet received from the room.
struct DataPacket {
    QByteArray payload;
    QString topic;
    /// The sending participant's identity; none when the server sent it.
    std::optional<QString> senderIdentity;
};

/// Handlers for the room events the session follows. Any may be empty.
struct RoomEventHandlers {
    std::function<void(const DataPacket&)> dataReceived;
    std::function<void(const QString& identity)> participantConnected;
    std::function<void(const QString& identity)> participantDisconnected;
    /// The room is gone for good (recovery, if any, has given up).
    std::function<void()> disconnected;
    /// The connection dropped and the room client is getting it back; the room stays.
    std::function<void()> reconnecting;
    /// The room is back, its tracks published again; participants that left or joined
    /// meanwhile have been reported just before.
    std::function<void()> reconnected;
    /// The server muted the microphone track (an administrator's action).
    std::function<void()> microphoneSwitchedOff;
};

/// A subscription to room events; after dispose() completes no handler is called again.
class RoomSubscription {
public:
    virtual ~RoomSubscription() = default;
    virtual QCoro::Task<> dispose() = 0;
};

/// How the main display is shared.
struct ScreenShareOptions {
    QString sourceId;
    int captureFps = 30;
    int width = 1920;
    int height = 1080;
    int maxFramerate = 30;
    qint64 maxBitrate = 5'000'000;
};

/// A local video track, created unpublished.
class LocalVideoTrack {
public:
    virtual ~LocalVideoTrack() = default;
    virtual QCoro::Task<> stop() = 0;
};

enum class DataDelivery { reliable, lossy };

/// Options of one outgoing data packet; no destinations means every participant.
struct PublishDataOptions {
    QString topic;
    DataDelivery delivery = DataDelivery::reliable;
    QStringList destinationIdentities;
};

/// The header of an outgoing byte stream.
struct ByteStreamHeader {
    QString name;
    QString mimeType;
    QString topic;
    QStringList destinationIdentities;
    QList<QPair<QString, QString>> attributes;
    qint64 totalSize = 0;
};

/// Writes one outgoing byte stream; each write is awaited before the next.
class ByteStreamWriter {
public:
    virtual ~ByteStreamWriter() = default;
    virtual QCoro::Task<> write(QByteArray chunk) = 0;
    virtual QCoro::Task<> close() = 0;
    /// Ends the stream as failed: receivers learn that it is incomplete and why.
    virtual QCoro::Task<> abort(QString reason) = 0;
};

/// The header of an incoming byte stream, as the sender announced it.
struct ByteStreamInfo {
    QString id;
    QString name;
    std::optional<qint64> size;  ///< announced total size in bytes, if any
};

/// Reads one incoming byte stream chunk by chunk, as the chunks arrive. Destroying the
/// reader abandons the rest of the stream.
class ByteStreamReader {
public:
    virtual ~ByteStreamReader() = default;
    virtual const ByteStreamInfo& info() const = 0;
    /// The next chunk, or none at the end of the stream. Throws when the stream fails.
    virtual QCoro::Task<std::optional<QByteArray>> readChunk() = 0;
    /// Reads to the end and discards everything. Never throws.
    virtual QCoro::Task<> drain() = 0;
};

/// Called once per incoming stream on a registered topic.
using ByteStreamHandler =
    std::function<void(std::unique_ptr<ByteStreamReader> reader, QString senderIdentity)>;

/// The local participant of a connected room; owned by the room.
class LocalParticipant {
public:
    virtual ~LocalParticipant() = default;
    virtual QString identity() const = 0;
    /// Completes when the packet is handed to the transport.
    virtual QCoro::Task<> publishData(QByteArray payload, PublishDataOptions options) = 0;
    /// Publishes a track made by Room::createScreenShareTrack with default options.
    virtual QCoro::Task<> publishVideoTrack(std::shared_ptr<LocalVideoTrack> track) = 0;
    /// Switches the microphone; switching it on the first time publishes its track.
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled) = 0;
    /// Opens an outgoing byte stream.
    virtual QCoro::Task<std::unique_ptr<ByteStreamWriter>> streamBytes(ByteStreamHeader header) = 0;
};

/// One LiveKit room, created unconnected so its events can be subscribed to first.
class Room {
public:
    virtual ~Room() = default;
    virtual std::unique_ptr<RoomSubscription> subscribe(RoomEventHandlers handlers) = 0;
    /// Completes when joined; throws otherwise.
    virtual QCoro::Task<> connect(QString url, QString token) = 0;
    /// Present after a successful connect; null otherwise.
    virtual LocalParticipant* localParticipant() = 0;
    /// The remote participants' identities in the order they joined.
    virtual QStringList remoteParticipantIdentities() const = 0;
    /// The display name a present remote participant joined with; empty when it gave none
    /// or is not in the room.
    virtual QString remoteParticipantName(const QString& identity) const {
        (void)identity;
        return {};
    }
    virtual QCoro::Task<std::shared_ptr<LocalVideoTrack>> createScreenShareTrack(
        ScreenShareOptions options) = 0;
    virtual void registerByteStreamHandler(const QString& topic, ByteStreamHandler handler) = 0;
    virtual void unregisterByteStreamHandler(const QString& topic) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<> dispose() = 0;
};

/// Makes rooms; the host gives the session one.
class RoomFactory {
public:
    virtual ~RoomFactory() = default;
    virtual std::shared_ptr<Room> createRoom() = 0;
};

}  // namespace quorva
