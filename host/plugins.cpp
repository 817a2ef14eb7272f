#include "plugins.h"

#include "input/desktop_input.h"
#include "input/keep_awake.h"
#include "platform/clipboard.h"
#include "plugins/qt_file_picker.h"
#include "plugins/room_client.h"
#include "ui/app_entry.h"
#include "ui/qt_window_service.h"

#include <QWidget>

namespace quorva::host {

void registerGeneratedPlugins(PluginRegistry& registry, QWidget& mainWindow,
                              MethodMessenger& messenger) {
    registry.provide<PluginRole::filePicker>(std::make_shared<QtFilePicker>(&mainWindow));
    registerRoomClient(registry);  // also the screens its capture lists
    registry.provide<PluginRole::windows>(std::make_shared<QtWindowService>(&mainWindow));
    registry.provide<PluginRole::desktopInput>(std::make_shared<ServiceFactory<DesktopInput>>(
        [&messenger] { return DesktopInput::create(&messenger); }));
    registry.provide<PluginRole::keepAwake>(
        std::make_shared<ServiceFactory<KeepAwake>>([] { return KeepAwake::create(); }));
    registry.provide<PluginRole::clipboard>(Clipboard::create());
}

}  // namespace quorva::host
