// The platform services that the host registers for the App, found by role. The host's
// registerGeneratedPlugins fills it before the App starts; tests fill it with fakes.
// Each role has one service type (PluginService), so registering or finding the wrong type
// does not compile.
// Thread: the Qt main thread.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace quorva {

class Clipboard;
class DesktopInput;
class FilePicker;
class KeepAwake;
class RoomFactory;
class ScreenMedia;
class WindowService;

/// A factory of a service that the session owns alone (input, keep-awake).
template <class Service>
using ServiceFactory = std::function<std::unique_ptr<Service>()>;

/// What a registered service does for the App, in the order in which the host registers.
enum class PluginRole {
    filePicker,
    roomClient,
    screens,
    windows,
    desktopInput,
    keepAwake,
    clipboard,
};

/// The service type of each role.
template <PluginRole role>
struct PluginServiceOf;
template <>
struct PluginServiceOf<PluginRole::filePicker> {
    using type = FilePicker;
};
template <>
struct PluginServiceOf<PluginRole::roomClient> {
    using type = RoomFactory;
};
template <>
struct PluginServiceOf<PluginRole::screens> {
    using type = ScreenMedia;
};
template <>
struct PluginServiceOf<PluginRole::windows> {
    using type = WindowService;
};
template <>
struct PluginServiceOf<PluginRole::desktopInput> {
    using type = ServiceFactory<DesktopInput>;
};
template <>
struct PluginServiceOf<PluginRole::keepAwake> {
    using type = ServiceFactory<KeepAwake>;
};
template <>
struct PluginServiceOf<PluginRole::clipboard> {
    using type = Clipboard;
};
template <PluginRole role>
using PluginService = typename PluginServiceOf<role>::type;

class PluginRegistry {
public:
    /// Registers `service` for `role`, replacing an earlier one.
    template <PluginRole role>
    void provide(std::shared_ptr<PluginService<role>> service) {
        if (std::find(order_.begin(), order_.end(), role) == order_.end())
            order_.push_back(role);
        std::get<static_cast<std::size_t>(role)>(services_) = std::move(service);
    }

    /// The service registered for `role`, or null when there is none.
    template <PluginRole role>
    std::shared_ptr<PluginService<role>> find() const {
        return std::get<static_cast<std::size_t>(role)>(services_);
    }

    /// The roles in the order of their first registration.
    const std::vector<PluginRole>& order() const { return order_; }

private:
    // One slot per role, in the enumeration's order.
    std::tuple<std::shared_ptr<PluginService<PluginRole::filePicker>>,
               std::shared_ptr<PluginService<PluginRole::roomClient>>,
               std::shared_ptr<PluginService<PluginRole::screens>>,
               std::shared_ptr<PluginService<PluginRole::windows>>,
               std::shared_ptr<PluginService<PluginRole::desktopInput>>,
               std::shared_ptr<PluginService<PluginRole::keepAwake>>,
               std::shared_ptr<PluginService<PluginRole::clipboard>>>
        services_;
    static_assert(std::tuple_size_v<decltype(services_)> ==
                  static_cast<std::size_t>(PluginRole::clipboard) + 1);
    std::vector<PluginRole> order_;
};

}  // namespace quorva
