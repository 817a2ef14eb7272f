// Builds the session's platform services from what the host registered.
#pragma once

#include "platform/plugin_registry.h"
#include "session/session_services.h"

namespace quorva {

/// The session's services: input, keep-awake, room client, screens, clipboard and file
/// picker from `registry`; files, Downloads, time and the service client from Qt and the
/// build settings. Throws std::runtime_error when a required service is missing.
SessionServices sessionServicesFrom(const PluginRegistry& registry);

}  // namespace quorva
