#include "plugins/room_client.h"

#include "capture_screen_media.h"
#include "livekit_room_factory.h"
#include "screen_capture.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& registry) {
    // One capture, chosen for this session's desktop (the portal on Wayland, X11 otherwise),
    // lists the screens and captures the one picked: on Wayland the person picks it in the
    // system's dialog while the screens are listed, and the room captures that very cast.
    std::shared_ptr<livekit::media::ScreenCapture> capture =
        livekit::media::ScreenCapture::create();
    registry.provide<PluginRole::roomClient>(std::make_shared<livekit::LiveKitRoomFactory>(
        livekit::LiveKitRoomFactory::Options{{}, {}, capture}));
    registry.provide<PluginRole::screens>(
        std::make_shared<livekit::CaptureScreenMedia>(std::move(capture)));
}

}  // namespace quorva::host
