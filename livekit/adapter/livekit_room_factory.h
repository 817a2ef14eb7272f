// The session's room service (app/platform/room.h) on this project's LiveKit client.
#pragma once

#include "platform/room.h"

#include <QStringList>

#include <memory>

namespace quorva::livekit {

/// Makes rooms backed by quorva::livekit::Room. The host registers it in the room-client
/// role. Screen sharing and the microphone come with the media client; until then those
/// operations throw std::runtime_error.
/// Thread: the Qt main thread, like the rooms it makes.
class LiveKitRoomFactory : public quorva::RoomFactory {
public:
    /// `localAddresses`: the only addresses ICE may use (none: the client decides).
    explicit LiveKitRoomFactory(QStringList localAddresses = {});
    std::shared_ptr<quorva::Room> createRoom() override;

private:
    QStringList localAddresses_;
};

}  // namespace quorva::livekit
