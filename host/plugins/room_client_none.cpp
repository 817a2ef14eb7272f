#include "plugins/room_client.h"

#include "platform/room.h"
#include "platform/screen_media.h"

#include <stdexcept>

namespace quorva::host {
namespace {

// The room of a build without a room client: every start fails with a text that says so.
class NoRoom final : public Room {
public:
    std::unique_ptr<RoomSubscription> subscribe(RoomEventHandlers) override {
        return std::make_unique<NoSubscription>();
    }
    QCoro::Task<> connect(QString, QString) override {
        throw std::runtime_error("no LiveKit room client is installed in this build");
        co_return;
    }
    LocalParticipant* localParticipant() override { return nullptr; }
    QStringList remoteParticipantIdentities() const override { return {}; }
    QCoro::Task<std::shared_ptr<LocalVideoTrack>> createScreenShareTrack(
        ScreenShareOptions) override {
        throw std::runtime_error("no LiveKit room client is installed in this build");
        co_return std::shared_ptr<LocalVideoTrack>();
    }
    void registerByteStreamHandler(const QString&, ByteStreamHandler) override {}
    void unregisterByteStreamHandler(const QString&) override {}
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<> dispose() override { co_return; }

private:
    class NoSubscription final : public RoomSubscription {
    public:
        QCoro::Task<> dispose() override { co_return; }
    };
};

class NoRoomFactory final : public RoomFactory {
public:
    std::shared_ptr<Room> createRoom() override { return std::make_shared<NoRoom>(); }
};

// Without a room client there is no screen capture either, so no screen can be shared.
class NoScreenMedia final : public ScreenMedia {
public:
    QCoro::Task<std::vector<CaptureSource>> screenSources() override {
        throw std::runtime_error("this build has no screen capture");
        co_return {};
    }
};

}  // namespace

void registerRoomClient(PluginRegistry& registry) {
    registry.provide<PluginRole::roomClient>(std::make_shared<NoRoomFactory>());
    registry.provide<PluginRole::screens>(std::make_shared<NoScreenMedia>());
}

}  // namespace quorva::host
