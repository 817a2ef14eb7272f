// What every view is given at each rebuild: the texts, the theme, the session and the
// actions that leave the application.
#pragma once

#include "session/support_session.h"
#include "strings/strings.h"
#include "ui/settings_pages.h"
#include "ui/theme.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace quorva::detail {

struct ViewContext {
    const S& strings;
    const Theme& theme;
    SupportSession& session;
    /// Opens a URL outside the application (browser, system settings); not waited for.
    std::function<void(const QUrl&)> openUrl;
    /// The latest download, opened by the download buttons.
    QUrl latestDownload;
    /// The settings page of this platform, or none (no settings button then).
    std::function<std::optional<QUrl>(SettingsPage)> settingsUrl;
};

}  // namespace quorva::detail
