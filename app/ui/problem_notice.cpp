/*
 * Shows the control-problem help text, choosing Wayland or accessibility wording by the problem
 * string. It adds a settings button only for the accessibility case, and only when the platform
 * gives a URL.
 */
#include "ui/problem_notice.h"

#include "ui/view_parts.h"

#include <QHBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace quorva::detail {

Problem::Problem(const ViewContext& context, const QString& problem, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"problem"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Only the exact text "wayland" counts; any other problem is shown as the accessibility case.
    const bool wayland = problem == u"wayland";
    row->addWidget(
        makeText(wayland ? context.strings.waylandHelp : context.strings.accessibilityHelp,
                 TextRole::smallBody, context.theme.muted, this),
        1);
    // Wayland gets no button, since no settings page can help.
    if (wayland)
        return;
    if (const auto url = context.settingsUrl(SettingsPage::accessibility)) {
        auto open = context.openUrl;
        auto* button = makeTextButton(
            context.strings.openSettings, [open, url = *url] { open(url); }, this);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

}  // namespace quorva::detail
