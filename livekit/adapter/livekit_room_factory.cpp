/*
 * Puts this project's LiveKit client behind the session's abstract room interfaces. createRoom()
 * copies the factory's options into lk::RoomOptions and returns a LiveKitRoom, which owns the
 * lk::Room and a Participant view of it. Signals reach the session through Subscription, byte
 * streams through the Writer and Reader wrappers, and screen shares through VideoTrack, which
 * publishVideoTrack() unwraps again. Most methods convert types and forward the call; errors from
 * the client pass through unchanged, except in Reader::drain().
 */
#include "livekit_room_factory.h"

#include "client/room.h"

#include <QObject>
#include <QPointer>

#include <stdexcept>
#include <utility>
#include <vector>

namespace quorva::livekit {

namespace {

namespace lk = quorva::livekit;

// The session's handlers on the room's signals. dispose() ends every connection, so no
// handler runs after it; the handlers themselves stay, as one of them may be running the
// dispose. Destroying the subscription ends the connections too (context_).
class Subscription : public quorva::RoomSubscription {
public:
    // Each lambda calls only the handlers that are set, so a session can leave any of them empty.
    Subscription(lk::Room& room, quorva::RoomEventHandlers handlers)
        : handlers_(std::move(handlers)) {
        connections_ = {
            QObject::connect(
                &room, &lk::Room::dataReceived, &context_,
                [this](const QByteArray& payload, const QString& topic, const QString& sender) {
                    // An empty sender is passed on as no sender at all.
                    if (handlers_.dataReceived) {
                        handlers_.dataReceived(
                            {payload, topic,
                             sender.isEmpty() ? std::nullopt : std::optional<QString>(sender)});
                    }
                }),
            QObject::connect(&room, &lk::Room::participantConnected, &context_,
                             [this](const QString& identity) {
                                 if (handlers_.participantConnected) {
                                     handlers_.participantConnected(identity);
                                 }
                             }),
            QObject::connect(&room, &lk::Room::participantDisconnected, &context_,
                             [this](const QString& identity) {
                                 if (handlers_.participantDisconnected) {
                                     handlers_.participantDisconnected(identity);
                                 }
                             }),
            QObject::connect(&room, &lk::Room::disconnected, &context_,
                             [this](lk::DisconnectReason) {
                                 if (handlers_.disconnected) {
                                     handlers_.disconnected();
                                 }
                             }),
            QObject::connect(&room, &lk::Room::reconnecting, &context_,
                             [this] {
                                 if (handlers_.reconnecting) {
                                     handlers_.reconnecting();
                                 }
                             }),
            QObject::connect(&room, &lk::Room::reconnected, &context_,
                             [this] {
                                 if (handlers_.reconnected) {
                                     handlers_.reconnected();
                                 }
                             }),
            QObject::connect(&room, &lk::Room::microphoneSwitchedOff, &context_,
                             [this] {
                                 if (handlers_.microphoneSwitchedOff) {
                                     handlers_.microphoneSwitchedOff();
                                 }
                             }),
        };
    }

    // std::exchange empties connections_ before disconnecting, so a second dispose finds nothing
    // left to do.
    QCoro::Task<> dispose() override {
        for (const QMetaObject::Connection& connection : std::exchange(connections_, {})) {
            QObject::disconnect(connection);
        }
        co_return;
    }

private:
    quorva::RoomEventHandlers handlers_;
    std::vector<QMetaObject::Connection> connections_;
    // Declared last so it is destroyed first: its connections end while handlers_, which the
    // lambdas use, still exists.
    QObject context_;
};

// Forwards each call to the client's writer; abort() is the client's close() given a reason.
class Writer : public quorva::ByteStreamWriter {
public:
    explicit Writer(std::unique_ptr<lk::ByteStreamWriter> writer) : writer_(std::move(writer)) {}
    QCoro::Task<> write(QByteArray chunk) override { co_await writer_->write(std::move(chunk)); }
    QCoro::Task<> close() override { co_await writer_->close(); }
    QCoro::Task<> abort(QString reason) override { co_await writer_->close(std::move(reason)); }

private:
    std::unique_ptr<lk::ByteStreamWriter> writer_;
};

class Reader : public quorva::ByteStreamReader {
public:
    // Copies the stream's info once. size is set only when the sender gave a total size.
    explicit Reader(std::unique_ptr<lk::ByteStreamReader> reader) : reader_(std::move(reader)) {
        const lk::ByteStreamInfo& info = reader_->info();
        info_.id = info.id;
        info_.name = info.name;
        if (info.totalSize) {
            info_.size = static_cast<qint64>(*info.totalSize);
        }
    }
    const quorva::ByteStreamInfo& info() const override { return info_; }
    // nullopt marks the end of the stream, which the loop in drain() relies on.
    QCoro::Task<std::optional<QByteArray>> readChunk() override {
        co_return co_await reader_->readChunk();
    }
    // Reads and throws away chunks until the end; exceptions other than StreamError still
    // propagate.
    QCoro::Task<> drain() override {
        try {
            while (co_await reader_->readChunk()) {
            }
        } catch (const lk::StreamError&) {
            // Draining only empties the stream; how it ended does not matter.
        }
    }

private:
    std::unique_ptr<lk::ByteStreamReader> reader_;
    quorva::ByteStreamInfo info_;
};

/// The session's view of a screen-share track.
class VideoTrack : public quorva::LocalVideoTrack {
public:
    explicit VideoTrack(std::shared_ptr<lk::LocalVideoTrack> track) : track_(std::move(track)) {}
    // Copies the shared_ptr into the coroutine frame, so the track stays alive across the await
    // even if this VideoTrack is destroyed in the meantime.
    QCoro::Task<> stop() override {
        const auto track = track_;
        co_await track->stop();
    }
    const std::shared_ptr<lk::LocalVideoTrack>& track() const { return track_; }

private:
    std::shared_ptr<lk::LocalVideoTrack> track_;
};

class Participant : public quorva::LocalParticipant {
public:
    // The QPointer becomes null when the room is destroyed, so later calls throw from local() or
    // return an empty identity instead of touching the room.
    explicit Participant(lk::Room& room) : room_(&room) {}

    QString identity() const override {
        return room_ && room_->localParticipant() ? room_->localParticipant()->identity()
                                                  : QString();
    }

    // Any delivery other than lossy is sent as reliable.
    QCoro::Task<> publishData(QByteArray payload, quorva::PublishDataOptions options) override {
        lk::DataPublishOptions publish;
        publish.topic = options.topic;
        publish.destinationIdentities = options.destinationIdentities;
        publish.delivery = options.delivery == quorva::DataDelivery::lossy
                               ? lk::DataDelivery::lossy
                               : lk::DataDelivery::reliable;
        co_await local().publishData(std::move(payload), std::move(publish));
    }

    QCoro::Task<> publishVideoTrack(std::shared_ptr<quorva::LocalVideoTrack> track) override {
        // Only tracks made by createScreenShareTrack() are VideoTracks; any other implementation
        // is refused with RoomError.
        const auto* ours = dynamic_cast<const VideoTrack*>(track.get());
        if (!ours) {
            throw lk::RoomError("the track was not made by this room");
        }
        co_await local().publishTrack(ours->track());
    }

    QCoro::Task<> setMicrophoneEnabled(bool enabled) override {
        co_await local().setMicrophoneEnabled(enabled);
    }

    // An empty MIME type is left unset, and a negative totalSize is sent as 0, e.g. -1 becomes 0.
    QCoro::Task<std::unique_ptr<quorva::ByteStreamWriter>> streamBytes(
        quorva::ByteStreamHeader header) override {
        lk::StreamBytesOptions options;
        options.topic = header.topic;
        options.name = header.name;
        if (!header.mimeType.isEmpty()) {
            options.mimeType = header.mimeType;
        }
        options.destinationIdentities = header.destinationIdentities;
        for (const auto& [key, value] : header.attributes) {
            options.attributes.insert(key, value);
        }
        options.totalSize = static_cast<quint64>(std::max<qint64>(header.totalSize, 0));
        auto writer = co_await local().streamBytes(std::move(options));
        co_return std::make_unique<Writer>(std::move(writer));
    }

private:
    // Throws RoomError before connect() has made a local participant and after the room is gone,
    // so every publishing call fails the same way.
    lk::LocalParticipant& local() {
        if (!room_ || !room_->localParticipant()) {
            throw lk::RoomError("the room is not connected");
        }
        return *room_->localParticipant();
    }

    QPointer<lk::Room> room_;
};

class LiveKitRoom : public quorva::Room {
public:
    // local_ is built from room_, which is declared first and so is already constructed.
    explicit LiveKitRoom(lk::RoomOptions options) : room_(std::move(options)), local_(room_) {}

    std::unique_ptr<quorva::RoomSubscription> subscribe(
        quorva::RoomEventHandlers handlers) override {
        return std::make_unique<Subscription>(room_, std::move(handlers));
    }

    QCoro::Task<> connect(QString url, QString token) override {
        co_await room_.connect(std::move(url), std::move(token));
    }

    // Null until the client has a local participant, even though local_ exists from the start.
    quorva::LocalParticipant* localParticipant() override {
        return room_.localParticipant() ? &local_ : nullptr;
    }

    QStringList remoteParticipantIdentities() const override {
        return room_.remoteParticipantIdentities();
    }

    QString remoteParticipantName(const QString& identity) const override {
        return room_.remoteParticipantName(identity);
    }

    QCoro::Task<std::shared_ptr<quorva::LocalVideoTrack>> createScreenShareTrack(
        quorva::ScreenShareOptions options) override {
        lk::ScreenShareOptions share;
        share.sourceId = options.sourceId;
        share.captureFps = options.captureFps;
        share.maxWidth = options.width;
        share.maxHeight = options.height;
        share.maxFramerate = options.maxFramerate;
        share.maxBitrate = static_cast<int>(options.maxBitrate);
        co_return std::make_shared<VideoTrack>(co_await room_.createScreenShareTrack(share));
    }

    // The handler is moved into the client's callback, and each incoming reader is wrapped in a
    // Reader before it is handed on.
    void registerByteStreamHandler(const QString& topic,
                                   quorva::ByteStreamHandler handler) override {
        room_.registerByteStreamHandler(
            topic, [handler = std::move(handler)](std::unique_ptr<lk::ByteStreamReader> reader,
                                                  QString sender) {
                handler(std::make_unique<Reader>(std::move(reader)), std::move(sender));
            });
    }

    void unregisterByteStreamHandler(const QString& topic) override {
        room_.unregisterByteStreamHandler(topic);
    }

    QCoro::Task<> disconnect() override { co_await room_.disconnect(); }
    QCoro::Task<> dispose() override { co_await room_.dispose(); }

private:
    lk::Room room_;
    Participant local_;
};

}  // namespace

// Delegates with no microphone source, a null screen capture, so each room makes its own, and the
// default connect timeout of 15 s.
LiveKitRoomFactory::LiveKitRoomFactory(QStringList localAddresses)
    : LiveKitRoomFactory(Options{std::move(localAddresses), {}, nullptr}) {}

LiveKitRoomFactory::LiveKitRoomFactory(Options options) : options_(std::move(options)) {}

// Each call makes an independent room; when options_.screenCapture is set, every room shares that
// same capture.
std::shared_ptr<quorva::Room> LiveKitRoomFactory::createRoom() {
    lk::RoomOptions options;
    options.localAddresses = options_.localAddresses;
    options.microphoneSource = options_.microphoneSource;
    options.screenCapture = options_.screenCapture;
    options.connectTimeout = options_.connectTimeout;
    return std::make_shared<LiveKitRoom>(std::move(options));
}

}  // namespace quorva::livekit
