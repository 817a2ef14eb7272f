// The platform services that the host registers for the App, found by role. The host's
// registerGeneratedPlugins fills it before the App starts; tests fill it with fakes.
// Thread: the Qt main thread.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <vector>

namespace quorva {

/// What a registered service does for the App, in the order in which the host registers.
enum class PluginRole {
    networkStatus,
    deviceInfo,
    filePicker,
    media,
    roomClient,
    screens,
    windows,
    desktopInput,
    keepAwake,
    clipboard,
};

class PluginRegistry {
public:
    /// Registers `service` for `role`, replacing an earlier one.
    template <class Service>
    void provide(PluginRole role, std::shared_ptr<Service> service) {
        if (services_.find(role) == services_.end())
            order_.push_back(role);
        services_[role] = std::move(service);
    }

    /// The service registered for `role` as a `Service`, or null when there is none or it
    /// was registered as another type.
    template <class Service>
    std::shared_ptr<Service> find(PluginRole role) const {
        const auto it = services_.find(role);
        if (it == services_.end())
            return nullptr;
        const auto* service = std::any_cast<std::shared_ptr<Service>>(&it->second);
        return service ? *service : nullptr;
    }

    /// The roles in the order of their first registration.
    const std::vector<PluginRole>& order() const { return order_; }

private:
    std::map<PluginRole, std::any> services_;
    std::vector<PluginRole> order_;
};

}  // namespace quorva
