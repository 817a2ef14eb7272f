#include "plugins/room_client.h"

#include "livekit_room_factory.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& registry) {
    registry.provide<PluginRole::roomClient>(std::make_shared<livekit::LiveKitRoomFactory>());
}

}  // namespace quorva::host
