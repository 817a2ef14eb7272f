// The room-client and screens roles: our LiveKit client and the screens its capture lists
// when the build has it; otherwise a room whose every start fails with a text that says the
// build has no room client, and screens that cannot be listed.
#pragma once

#include "platform/plugin_registry.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& registry);

}  // namespace quorva::host
