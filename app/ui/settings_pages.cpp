/*
 * Maps each settings page to the deep link that opens its privacy pane in macOS System Settings.
 */
#include "ui/settings_pages.h"

using namespace Qt::Literals::StringLiterals;

namespace quorva {

QUrl macSettingsUrl(SettingsPage page) {
    switch (page) {
        case SettingsPage::screenRecording:
            return QUrl(
                u"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"_s);
        case SettingsPage::accessibility:
            return QUrl(
                u"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"_s);
    }
    // Reached only for a value outside the enum, which then yields an empty QUrl.
    return {};
}

}  // namespace quorva
