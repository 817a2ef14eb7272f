/*
 * Sets up the application's look. It registers the embedded font files once, picks the colours for
 * the light or dark theme, and gives each text role its font and line height. It also turns
 * colours and fonts into Qt style-sheet text for filled and outlined buttons. Both button styles
 * take their font from Theme::font and write it through the local fontCss, and take their colours
 * through cssColor, so a change there reaches both.
 */
#include "ui/theme.h"

#include <QFontDatabase>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace quorva {

int fonts::load() {
    // The lambda runs only on the first call; a function-local static is initialised once, and C++
    // makes that initialisation thread-safe. Every later call returns the count stored then.
    static const int loaded = [] {
        int count = 0;
        // Five files for four families: Nunito comes in two weights.
        const QStringList files = {
            u":/quorva/fonts/OpenSans-Regular.ttf"_s,   u":/quorva/fonts/Nunito-Bold.ttf"_s,
            u":/quorva/fonts/Nunito-ExtraBold.ttf"_s,   u":/quorva/fonts/FugazOne-Regular.ttf"_s,
            u":/quorva/fonts/JetBrainsMono-Bold.ttf"_s,
        };
        for (const QString& file : files) {
            // addApplicationFont returns -1 when Qt refuses a file. A refused file is skipped
            // without an error, so a result below 5 is the only sign of it.
            if (QFontDatabase::addApplicationFont(file) >= 0)
                ++count;
        }
        return count;
    }();
    return loaded;
}

Theme Theme::forBrightness(Brightness brightness) {
    Theme theme;
    theme.brightness = brightness;
    if (brightness == Brightness::dark) {
        theme.background = QColor(0x11, 0x13, 0x18);
        theme.text = QColor(0xE2, 0xE8, 0xF0);
        theme.muted = QColor(0x94, 0xA3, 0xB8);
        theme.dialog = QColor(0x1D, 0x20, 0x27);
    } else {
        theme.background = QColor(0xFA, 0xFA, 0xFD);
        // The light theme's text is the brand navy. Its muted colour is the same navy at alpha
        // qRound(0.65 × 255) = qRound(165.75) = 166.
        theme.text = brand::navy;
        theme.muted =
            QColor(brand::navy.red(), brand::navy.green(), brand::navy.blue(), qRound(0.65 * 255));
        theme.dialog = QColor(0xFF, 0xFF, 0xFF);
    }
    return theme;
}

QFont Theme::font(const QString& family, int pixelSize, int weight) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    // Weights are given on the CSS scale (400, 700, 800) and cast straight to QFont::Weight, which
    // uses the same numbers.
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont Theme::font(TextRole role) {
    switch (role) {
        case TextRole::headline:
            return font(fonts::nunito, 24, 800);
        case TextRole::title:
            return font(fonts::nunito, 16, 700);
        case TextRole::body:
            return font(fonts::openSans, 14, 400);
        case TextRole::smallBody:
            return font(fonts::openSans, 13, 400);
        case TextRole::filledButton:
            return font(fonts::nunito, 15, 700);
        case TextRole::outlinedButton:
            return font(fonts::nunito, 13, 700);
    }
    // Reached only by a role value outside the enum, since every listed case returns above. It
    // falls back to the body font.
    return font(fonts::openSans, 14, 400);
}

double Theme::lineHeight(TextRole role) {
    switch (role) {
        case TextRole::headline:
            return 1.2;
        case TextRole::body:
        case TextRole::smallBody:
            return 1.5;
        default:
            // Title and both button roles get 1.0, which makeText treats as no line height at all.
            return 1.0;
    }
}

QString cssColor(const QColor& color) {
    // Alpha is written as an integer from 0 to 255, not a fraction. The error line's test expects
    // brand::error to read rgba(220, 38, 38, 255).
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

namespace {

// font.weight() gives the same CSS-scale number that Theme::font set, e.g. 700 for the button
// roles.
QString fontCss(const QFont& font) {
    return u"font-family: \"%1\"; font-size: %2px; font-weight: %3;"_s.arg(font.family())
        .arg(font.pixelSize())
        .arg(font.weight());
}

}  // namespace

// From one background the method derives three state colours: hover is 8% lighter, pressed is
// darker by a factor of 1.15, and disabled is the same colour at alpha 110.
QString Theme::filledButtonStyle(const QColor& background, int minHeight) const {
    QColor pressed = background.darker(115);
    QColor disabled = background;
    disabled.setAlpha(110);
    // Each QString::arg call fills the lowest-numbered markers still left. The two-argument call
    // fills %1 and %2, the int fills %3, and the last call fills %4 to %6. Reordering the calls
    // would put values into the wrong rules.
    return uR"(QPushButton { %1 color: white; background: %2; border: none; border-radius: 8px;
min-height: %3px; padding: 0 16px; }
QPushButton:hover { background: %4; }
QPushButton:pressed { background: %5; }
QPushButton:focus { outline: none; }
QPushButton:disabled { background: %6; color: rgba(255, 255, 255, 200); })"_s
        .arg(fontCss(font(TextRole::filledButton)), cssColor(background))
        .arg(minHeight)
        .arg(cssColor(background.lighter(108)), cssColor(pressed), cssColor(disabled));
}

QString Theme::outlinedButtonStyle(int minHeight) const {
    QColor outline = text;
    // The outline is the text colour at alpha qRound(0.25 × 255) = 64, and the hover fill is the
    // same colour at alpha 20.
    outline.setAlpha(qRound(0.25 * 255));
    QColor hover = text;
    hover.setAlpha(20);
    // min-height is written two less than asked, so 44 becomes 42px. On focus the 1px outline
    // becomes a 2px border in brand blue.
    return uR"(QPushButton { %1 color: %2; background: transparent; border: 1px solid %3;
border-radius: 8px; min-height: %4px; padding: 0 14px; }
QPushButton:hover { background: %5; }
QPushButton:focus { outline: none; border: 2px solid %6; })"_s
        .arg(fontCss(font(TextRole::outlinedButton)), cssColor(text), cssColor(outline))
        .arg(minHeight - 2)
        .arg(cssColor(hover), cssColor(brand::blue));
}

}  // namespace quorva
