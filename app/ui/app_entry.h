// The App library's entry point, called by the host program once its main window exists.
#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registry.h"

#include <QWidget>

#include <memory>

namespace quorva {

/// What the host hands the App: where its view goes, the channel to the host, and the
/// platform services registered by role.
struct Engine {
    QWidget* contentArea = nullptr;
    MethodMessenger* messenger = nullptr;
    PluginRegistry* registry = nullptr;
};

/// The App's main: loads the fonts, readies the window through the window-management
/// service (460 x 600, centred, minimum 380 x 200, "quorva Support"), shows and focuses it,
/// and puts SupportApp into the content area. Throws std::runtime_error when no window
/// service is registered.
void runApp(const Engine& engine);

}  // namespace quorva
