#include "ui/settings_pages.h"

namespace quorva {

// The two permissions are macOS's; a Linux desktop has no page to send the person to.
std::optional<QUrl> platformSettingsUrl(SettingsPage) {
    return std::nullopt;
}

}  // namespace quorva
