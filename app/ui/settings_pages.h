// The system-settings pages that the settings buttons open.
#pragma once

#include <QUrl>

#include <optional>

namespace quorva {

enum class SettingsPage { screenRecording, accessibility };

/// The macOS System Settings URL of `page`.
QUrl macSettingsUrl(SettingsPage page);

/// The page's URL on this platform, or none where the system has no such page (then the
/// views show no settings button).
std::optional<QUrl> platformSettingsUrl(SettingsPage page);

}  // namespace quorva
