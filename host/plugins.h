// Registers the platform services the App finds by role, in the App's order: file picker,
// room client (when the build has one), screens, window management, then desktop input,
// keep-awake and clipboard. Network status, device information and real-time media need no
// service of their own here (Qt and the room client provide them).
#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registry.h"

class QWidget;

namespace quorva::host {

/// `mainWindow` and `messenger` must outlive the registry's services.
void registerGeneratedPlugins(PluginRegistry& registry, QWidget& mainWindow,
                              MethodMessenger& messenger);

}  // namespace quorva::host
