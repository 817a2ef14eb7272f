#include "session/fake/fake_room.h"

#include <stdexcept>

namespace quorva::fake {
namespace {

class FakeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FakeSubscription final : public RoomSubscription {
public:
    FakeSubscription(std::shared_ptr<FakeRoom> room, std::shared_ptr<FakeRoom::Subscription> sub)
        : room_(std::move(room)), sub_(std::move(sub)) {}
    QCoro::Task<> dispose() override {
        room_->calls << QStringLiteral("dispose subscription");
        sub_->active = false;
        if (room_->fail.disposeSubscription) {
            throw FakeFailure("subscription dispose failed");
        }
        co_return;
    }

private:
    std::shared_ptr<FakeRoom> room_;
    std::shared_ptr<FakeRoom::Subscription> sub_;
};

class FakeTrack final : public LocalVideoTrack {
public:
    explicit FakeTrack(std::shared_ptr<FakeRoom> room) : room_(std::move(room)) {}
    QCoro::Task<> stop() override {
        room_->calls << QStringLiteral("stop track");
        room_->trackStopped = true;
        if (room_->fail.stopTrack) {
            throw FakeFailure("track stop failed");
        }
        co_return;
    }

private:
    std::shared_ptr<FakeRoom> room_;
};

class FakeWriter final : public ByteStreamWriter {
public:
    FakeWriter(std::shared_ptr<FakeRoom> room, std::shared_ptr<OutgoingStream> stream)
        : room_(std::move(room)), stream_(std::move(stream)) {}
    QCoro::Task<> write(QByteArray chunk) override {
        if (room_->fail.streamWriteAt == stream_->chunks.size()) {
            throw FakeFailure("stream write failed");
        }
        stream_->chunks.append(std::move(chunk));
        co_return;
    }
    QCoro::Task<> close() override {
        if (room_->fail.closeStream) {
            throw FakeFailure("stream close failed");
        }
        stream_->closed = true;
        co_return;
    }
    QCoro::Task<> abort(QString reason) override {
        stream_->abortReason = std::move(reason);
        co_return;
    }

private:
    std::shared_ptr<FakeRoom> room_;
    std::shared_ptr<OutgoingStream> stream_;
};

class FakeReader final : public ByteStreamReader {
public:
    explicit FakeReader(std::shared_ptr<IncomingStream> stream) : stream_(std::move(stream)) {}
    ~FakeReader() override { stream_->readerDestroyed = true; }
    const ByteStreamInfo& info() const override { return stream_->info; }
    QCoro::Task<std::optional<QByteArray>> readChunk() override {
        std::shared_ptr<IncomingStream> stream = stream_;
        if (stream->pause && stream->chunksRead == stream->pauseAtChunk) {
            co_await stream->pause->wait();
        }
        if (stream->chunksRead == stream->failAtChunk) {
            throw FakeFailure("stream broke");
        }
        if (stream->chunksRead >= stream->chunks.size()) {
            co_return std::nullopt;
        }
        QByteArray chunk = stream->chunks[stream->chunksRead++];  // a copy: co_return moves lvalues
        co_return chunk;
    }
    QCoro::Task<> drain() override {
        stream_->chunksRead = static_cast<int>(stream_->chunks.size());
        stream_->drained = true;
        co_return;
    }

private:
    std::shared_ptr<IncomingStream> stream_;
};

class FakeLocal final : public LocalParticipant {
public:
    explicit FakeLocal(FakeRoom& room) : room_(room) {}
    QString identity() const override { return QStringLiteral("device-fake"); }

    QCoro::Task<> publishData(QByteArray payload, PublishDataOptions options) override {
        std::shared_ptr<FakeRoom> room = room_.shared_from_this();
        if (room->holdPublishData) {
            std::shared_ptr<Gate> gate = room->holdPublishData;
            co_await gate->wait();
        }
        if (room->fail.publishData) {
            throw FakeFailure("publish failed");
        }
        room->published.emplace_back(std::move(payload), std::move(options));
    }
    QCoro::Task<> publishVideoTrack(std::shared_ptr<LocalVideoTrack>) override {
        room_.calls << QStringLiteral("publish track");
        if (room_.fail.publishTrack) {
            throw FakeFailure("publish track failed");
        }
        room_.trackPublished = true;
        co_return;
    }
    QCoro::Task<> setMicrophoneEnabled(bool enabled) override {
        if (room_.fail.microphone) {
            throw FakeFailure("microphone failed");
        }
        room_.microphoneSwitches.push_back(enabled);
        room_.microphoneOn = enabled;
        co_return;
    }
    QCoro::Task<std::unique_ptr<ByteStreamWriter>> streamBytes(ByteStreamHeader header) override {
        if (room_.fail.openStream) {
            throw FakeFailure("stream open failed");
        }
        auto stream = std::make_shared<OutgoingStream>();
        stream->header = std::move(header);
        room_.outgoing.push_back(stream);
        co_return std::make_unique<FakeWriter>(room_.shared_from_this(), stream);
    }

private:
    FakeRoom& room_;
};

class FakeRoomObject final : public Room {
public:
    explicit FakeRoomObject(std::shared_ptr<FakeRoom> room)
        : room_(std::move(room)), local_(*room_) {}

    std::unique_ptr<RoomSubscription> subscribe(RoomEventHandlers handlers) override {
        room_->calls << QStringLiteral("subscribe");
        auto sub = std::make_shared<FakeRoom::Subscription>();
        sub->handlers = std::move(handlers);
        room_->subscriptions.push_back(sub);
        return std::make_unique<FakeSubscription>(room_, sub);
    }
    QCoro::Task<> connect(QString url, QString token) override {
        std::shared_ptr<FakeRoom> room = room_;
        room->calls << QStringLiteral("connect");
        room->url = url;
        room->token = token;
        if (room->holdConnect) {
            std::shared_ptr<Gate> gate = room->holdConnect;
            co_await gate->wait();
        }
        if (room->fail.connect) {
            throw FakeFailure("could not connect to the room");
        }
        room->connected = true;
    }
    LocalParticipant* localParticipant() override {
        return room_->connected && !room_->fail.noLocalParticipant ? &local_ : nullptr;
    }
    QStringList remoteParticipantIdentities() const override { return room_->remoteIdentities; }
    QString remoteParticipantName(const QString& identity) const override {
        return room_->remoteIdentities.contains(identity) ? room_->remoteNames.value(identity)
                                                          : QString();
    }
    QCoro::Task<std::shared_ptr<LocalVideoTrack>> createScreenShareTrack(
        ScreenShareOptions options) override {
        room_->calls << QStringLiteral("create track");
        if (room_->fail.createTrack) {
            throw FakeFailure("could not capture the screen");
        }
        room_->trackOptions = options;
        co_return std::make_shared<FakeTrack>(room_);
    }
    void registerByteStreamHandler(const QString& topic, ByteStreamHandler handler) override {
        room_->calls << QStringLiteral("register ") + topic;
        room_->streamHandlers.emplace_back(topic, std::move(handler));
    }
    void unregisterByteStreamHandler(const QString& topic) override {
        room_->calls << QStringLiteral("unregister ") + topic;
        std::erase_if(room_->streamHandlers, [&](const auto& h) { return h.first == topic; });
    }
    QCoro::Task<> disconnect() override {
        room_->calls << QStringLiteral("disconnect");
        if (room_->fail.disconnect) {
            throw FakeFailure("disconnect failed");
        }
        room_->connected = false;
        co_return;
    }
    QCoro::Task<> dispose() override {
        room_->calls << QStringLiteral("dispose");
        if (room_->fail.dispose) {
            throw FakeFailure("dispose failed");
        }
        room_->disposed = true;
        co_return;
    }

private:
    std::shared_ptr<FakeRoom> room_;
    FakeLocal local_;
};

}  // namespace

QByteArray OutgoingStream::bytes() const {
    QByteArray all;
    for (const QByteArray& chunk : chunks) {
        all += chunk;
    }
    return all;
}

std::shared_ptr<Room> FakeRoom::makeRoom() {
    return std::make_shared<FakeRoomObject>(shared_from_this());
}

std::vector<std::shared_ptr<FakeRoom::Subscription>> FakeRoom::liveSubscriptions() const {
    std::vector<std::shared_ptr<Subscription>> live;
    for (const auto& sub : subscriptions) {
        if (sub->active) {
            live.push_back(sub);
        }
    }
    return live;
}

std::size_t FakeRoom::activeSubscriptions() const {
    return liveSubscriptions().size();
}

bool FakeRoom::hasByteStreamHandler(const QString& topic) const {
    for (const auto& handler : streamHandlers) {
        if (handler.first == topic) {
            return true;
        }
    }
    return false;
}

void FakeRoom::join(const QString& identity, const QString& name) {
    remoteIdentities.append(identity);
    remoteNames.insert(identity, name);
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.participantConnected) {
            sub->handlers.participantConnected(identity);
        }
    }
}

void FakeRoom::leave(const QString& identity) {
    remoteIdentities.removeAll(identity);
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.participantDisconnected) {
            sub->handlers.participantDisconnected(identity);
        }
    }
}

void FakeRoom::deliverData(QByteArray payload, const QString& topic,
                           std::optional<QString> sender) {
    const DataPacket packet{std::move(payload), topic, std::move(sender)};
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.dataReceived) {
            sub->handlers.dataReceived(packet);
        }
    }
}

void FakeRoom::deliverMessage(const protocol::Json& message, const QString& sender) {
    deliverData(QByteArray::fromStdString(protocol::encodeMessage(message)),
                QStringLiteral("qs.control"), sender);
}

void FakeRoom::dropConnection() {
    connected = false;
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.disconnected) {
            sub->handlers.disconnected();
        }
    }
}

void FakeRoom::startReconnecting() {
    calls << QStringLiteral("reconnecting");
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.reconnecting) {
            sub->handlers.reconnecting();
        }
    }
}

void FakeRoom::finishReconnecting(const QStringList& present) {
    calls << QStringLiteral("reconnected");
    const QStringList before = std::exchange(remoteIdentities, present);
    for (const QString& identity : before) {
        if (!present.contains(identity)) {
            for (const auto& sub : liveSubscriptions()) {
                if (sub->active && sub->handlers.participantDisconnected) {
                    sub->handlers.participantDisconnected(identity);
                }
            }
        }
    }
    for (const QString& identity : present) {
        if (!before.contains(identity)) {
            for (const auto& sub : liveSubscriptions()) {
                if (sub->active && sub->handlers.participantConnected) {
                    sub->handlers.participantConnected(identity);
                }
            }
        }
    }
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.reconnected) {
            sub->handlers.reconnected();
        }
    }
}

void FakeRoom::muteMicrophoneFromServer() {
    microphoneOn = false;
    for (const auto& sub : liveSubscriptions()) {
        if (sub->active && sub->handlers.microphoneSwitchedOff) {
            sub->handlers.microphoneSwitchedOff();
        }
    }
}

std::shared_ptr<IncomingStream> FakeRoom::sendStream(const QString& sender, const QString& topic,
                                                     ByteStreamInfo info,
                                                     QList<QByteArray> chunks) {
    auto stream = std::make_shared<IncomingStream>();
    stream->info = std::move(info);
    stream->chunks = std::move(chunks);
    sendStream(sender, topic, stream);
    return stream;
}

void FakeRoom::sendStream(const QString& sender, const QString& topic,
                          std::shared_ptr<IncomingStream> stream) {
    for (const auto& handler : streamHandlers) {
        if (handler.first == topic) {
            ByteStreamHandler call = handler.second;
            call(std::make_unique<FakeReader>(std::move(stream)), sender);
            return;
        }
    }
}

std::vector<protocol::Json> FakeRoom::sent(std::string_view type) const {
    std::vector<protocol::Json> messages;
    for (const auto& [payload, options] : published) {
        protocol::Json message = protocol::Json::parse(payload.toStdString(), nullptr, false);
        if (type.empty() || (message.contains("t") && message["t"] == type)) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

std::shared_ptr<Room> FakeRoomFactory::createRoom() {
    auto room = std::make_shared<FakeRoom>();
    room->fail = failures;
    if (prepare) {
        prepare(*room);
    }
    rooms.push_back(room);
    return room->makeRoom();
}

}  // namespace quorva::fake
