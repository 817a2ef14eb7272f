// Registers the platform services the App finds by role, in the App's order: file picker,
// room client (a stand-in that refuses every start when the build has none), screens,
// window management, then desktop input, keep-awake and clipboard.
#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registry.h"

class QWidget;

namespace quorva::host {

/// `mainWindow` and `messenger` must outlive the registry's services.
void registerGeneratedPlugins(PluginRegistry& registry, QWidget& mainWindow,
                              MethodMessenger& messenger);

}  // namespace quorva::host
