// The look of the application: brand colours, the four font families delivered with it,
// text styles and the light and dark themes. Thread: the Qt main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace quorva {

enum class Brightness { light, dark };

namespace brand {
inline const QColor blue{0x19, 0x8A, 0xFF};
inline const QColor error{0xDC, 0x26, 0x26};
inline const QColor amber{0xF5, 0x9E, 0x0B};
inline const QColor navy{0x14, 0x22, 0x51};
}  // namespace brand

/// The families as the font files name them.
namespace fonts {
inline const QString openSans = QStringLiteral("Open Sans");
inline const QString nunito = QStringLiteral("Nunito");
inline const QString fugazOne = QStringLiteral("Fugaz One");
inline const QString jetBrainsMono = QStringLiteral("JetBrains Mono");
/// Registers the embedded font files with Qt once; later calls do nothing. Returns how
/// many of them Qt accepted.
int load();
}  // namespace fonts

enum class TextRole { headline, title, body, smallBody, filledButton, outlinedButton };

/// The theme for one brightness.
struct Theme {
    Brightness brightness = Brightness::light;
    QColor background;
    QColor text;    ///< body and headline text
    QColor muted;   ///< small body text
    QColor dialog;  ///< the consent dialog's card

    static Theme forBrightness(Brightness brightness);

    /// The font of a text role (sizes in logical pixels).
    static QFont font(TextRole role);
    /// Line height of a role as a multiple of its size (1.0 where none is set).
    static double lineHeight(TextRole role);
    /// A font of `family` at `pixelSize` and `weight`.
    static QFont font(const QString& family, int pixelSize, int weight);

    /// Style sheet of a filled button in `background` with white text, at least
    /// `minHeight` high; `fontRole` gives its font.
    QString filledButtonStyle(const QColor& background, int minHeight) const;
    /// Style sheet of an outlined button in the text colour.
    QString outlinedButtonStyle(int minHeight) const;
};

/// `color` as a CSS rgba() value.
QString cssColor(const QColor& color);

}  // namespace quorva
