// The room-client role: our LiveKit client when the build has it; otherwise a room whose
// every start fails with a text that says the build has no room client.
#pragma once

#include "platform/plugin_registry.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& registry);

}  // namespace quorva::host
