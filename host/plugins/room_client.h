// The room-client role: our LiveKit client when the build has it, nothing otherwise (the
// session then refuses to start with a clear text).
#pragma once

#include "platform/plugin_registry.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& registry);

}  // namespace quorva::host
