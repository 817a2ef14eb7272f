#include "ui/session_wiring.h"

#include "ui/app_entry.h"
#include "update_check.h"

#include <stdexcept>
#include <string>

namespace quorva {

namespace {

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

// Stands in for the room-client role until a client is registered.
class NoRoomFactory final : public RoomFactory {
public:
    std::shared_ptr<Room> createRoom() override { return std::make_shared<NoRoom>(); }
};

template <class Service>
std::shared_ptr<Service> required(const PluginRegistry& registry, PluginRole role,
                                  const char* name) {
    auto service = registry.find<Service>(role);
    if (!service)
        throw std::runtime_error(std::string("no ") + name + " service is registered");
    return service;
}

}  // namespace

SessionServices sessionServicesFrom(const PluginRegistry& registry) {
    SessionServices services;
    services.keepAwake =
        (*required<ServiceFactory<KeepAwake>>(registry, PluginRole::keepAwake, "keep-awake"))();
    services.input = (*required<ServiceFactory<DesktopInput>>(registry, PluginRole::desktopInput,
                                                              "desktop input"))();
    services.rooms = registry.find<RoomFactory>(PluginRole::roomClient);
    if (!services.rooms)
        services.rooms = std::make_shared<NoRoomFactory>();
    services.media = required<ScreenMedia>(registry, PluginRole::screens, "screen");
    services.clipboard = required<Clipboard>(registry, PluginRole::clipboard, "clipboard");
    services.filePicker = required<FilePicker>(registry, PluginRole::filePicker, "file picker");
    services.files = FileReading::create();
    services.downloads = DownloadsFolder::create();
    services.time = TimeSource::create();
    services.serviceClient = sessionApiClientFactory(QString::fromLatin1(apiBaseUrl));
    return services;
}

}  // namespace quorva
