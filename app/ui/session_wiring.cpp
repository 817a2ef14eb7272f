/*
 * Turns the host's plugin registry into a SessionServices bundle. Six services come from
 * registered plugins, looked up by role through a helper that throws if one is missing. Files,
 * Downloads and time come from local factories, and the service client is built from the build's
 * API base URL.
 */
#include "ui/session_wiring.h"

#include "ui/app_entry.h"
#include "update_check.h"

#include <stdexcept>
#include <string>

namespace quorva {

namespace {

// `name` only feeds the error text; for example, a missing clipboard plugin throws "no clipboard
// service is registered".
template <PluginRole role>
std::shared_ptr<PluginService<role>> required(const PluginRegistry& registry, const char* name) {
    auto service = registry.find<role>();
    if (!service)
        throw std::runtime_error(std::string("no ") + name + " service is registered");
    return service;
}

}  // namespace

SessionServices sessionServicesFrom(const PluginRegistry& registry) {
    SessionServices services;
    // The keep-awake and desktop-input plugins are callable: each is invoked once here and its
    // result is stored, while the other four are stored as the shared plugin itself.
    services.keepAwake = (*required<PluginRole::keepAwake>(registry, "keep-awake"))();
    services.input = (*required<PluginRole::desktopInput>(registry, "desktop input"))();
    services.rooms = required<PluginRole::roomClient>(registry, "room client");
    services.media = required<PluginRole::screens>(registry, "screen");
    services.clipboard = required<PluginRole::clipboard>(registry, "clipboard");
    services.filePicker = required<PluginRole::filePicker>(registry, "file picker");
    services.files = FileReading::create();
    services.downloads = DownloadsFolder::create();
    services.time = TimeSource::create();
    services.serviceClient = sessionApiClientFactory(QString::fromLatin1(apiBaseUrl));
    return services;
}

}  // namespace quorva
