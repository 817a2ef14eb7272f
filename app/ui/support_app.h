// The root view: the theme (light or dark, following the system unless fixed) around the
// one HomeScreen.
#pragma once

#include "strings/strings.h"
#include "ui/home_screen.h"

#include <QWidget>

namespace quorva {

class SystemAppearance;

enum class ThemeMode { system, light, dark };

class SupportApp final : public QWidget {
    Q_OBJECT
public:
    SupportApp(const S& strings, HomeScreenServices services, ThemeMode mode = ThemeMode::system,
               QWidget* parent = nullptr);

    HomeScreen& home() { return *home_; }
    Brightness brightness() const;

private:
    void applyTheme();

    ThemeMode mode_;
    SystemAppearance* appearance_ = nullptr;
    HomeScreen* home_ = nullptr;
};

}  // namespace quorva
