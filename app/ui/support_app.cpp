/*
 * Builds the root widget: a zero-margin layout holding the HomeScreen. Its theme comes from a
 * fixed mode or, in system mode, from a SystemAppearance whose changed signal reapplies the theme.
 */
#include "ui/support_app.h"

#include "ui/system_appearance.h"

#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace quorva {

SupportApp::SupportApp(const S& strings, HomeScreenServices services, ThemeMode mode,
                       QWidget* parent)
    : QWidget(parent), mode_(mode) {
    // The object name is the stylesheet selector in applyTheme, so only this widget takes the
    // background and its children do not.
    setObjectName(u"supportApp"_s);
    // A plain QWidget paints a stylesheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    // appearance_ exists only in system mode, and brightness() dereferences it only for
    // ThemeMode::system.
    if (mode_ == ThemeMode::system) {
        appearance_ = new SystemAppearance(this);
        connect(appearance_, &SystemAppearance::changed, this, &SupportApp::applyTheme);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    home_ = new HomeScreen(strings, Theme::forBrightness(brightness()), std::move(services), this);
    layout->addWidget(home_);
    applyTheme();
}

Brightness SupportApp::brightness() const {
    switch (mode_) {
        case ThemeMode::light:
            return Brightness::light;
        case ThemeMode::dark:
            return Brightness::dark;
        case ThemeMode::system:
            break;
    }
    return appearance_->brightness();
}

void SupportApp::applyTheme() {
    const Theme theme = Theme::forBrightness(brightness());
    setStyleSheet(u"QWidget#supportApp { background: %1; }"_s.arg(cssColor(theme.background)));
    QFont base(fonts::openSans);
    base.setPixelSize(14);
    setFont(base);
    home_->setTheme(theme);
}

}  // namespace quorva
