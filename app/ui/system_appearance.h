// Follows the desktop's light or dark appearance: the XDG desktop portal's
// "org.freedesktop.appearance" "color-scheme" where a portal answers, otherwise the
// lightness of the application palette's window colour.
// Thread: the Qt main thread.
#pragma once

#include "ui/theme.h"

#include <QDBusVariant>
#include <QObject>

namespace quorva {

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    /// Starts with the palette's guess and asks the portal without waiting for it.
    explicit SystemAppearance(QObject* parent = nullptr);

    Brightness brightness() const { return brightness_; }

    /// The portal's "color-scheme" value (1 prefers dark, 2 prefers light, 0 no
    /// preference) as a brightness; `fallback` when it states no preference.
    static Brightness fromColorScheme(uint colorScheme, Brightness fallback);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void set(Brightness brightness);
    static Brightness fromPalette();

    Brightness brightness_;
};

}  // namespace quorva
