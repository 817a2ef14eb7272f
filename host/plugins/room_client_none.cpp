#include "plugins/room_client.h"

namespace quorva::host {

void registerRoomClient(PluginRegistry& /*registry*/) {}

}  // namespace quorva::host
