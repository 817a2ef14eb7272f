/*
 * Hands every macOS settings page request on to macSettingsUrl unchanged.
 */
#include "ui/settings_pages.h"

namespace quorva {

std::optional<QUrl> platformSettingsUrl(SettingsPage page) {
    return macSettingsUrl(page);
}

}  // namespace quorva
