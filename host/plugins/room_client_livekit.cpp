#include "plugins/room_client.h"

#include "capture_screen_media.h"
#include "livekit_room_factory.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& registry) {
    registry.provide<PluginRole::roomClient>(std::make_shared<livekit::LiveKitRoomFactory>());
    registry.provide<PluginRole::screens>(std::make_shared<livekit::CaptureScreenMedia>());
}

}  // namespace quorva::host
