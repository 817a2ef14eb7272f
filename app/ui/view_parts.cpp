/*
 * Builds the widgets the views are made of: labels for each text role, three kinds of push button,
 * and a painted dot. Every text and button gets its shown text as its accessible name. Each button
 * goes through one private factory, which fixes the cursor, turns off default-button behaviour and
 * wires the click to an optional callback. Styling comes from Theme, so these helpers hold no
 * state of their own.
 */
#include "ui/view_parts.h"

#include <QPainter>

using namespace Qt::Literals::StringLiterals;

namespace quorva::detail {

namespace {

// Draws a filled antialiased circle that fills its fixed square size.
class Dot final : public QWidget {
public:
    Dot(int diameter, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(diameter, diameter);
        // Mouse events pass through to the widget beneath, so a dot never swallows a click.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

/// A push button that calls `onPressed` when clicked and never takes Return as default.
QPushButton* makeButton(const QString& label, const QString& styleSheet,
                        std::function<void()> onPressed, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setStyleSheet(styleSheet);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    // With autoDefault off, Return inside a dialog does not press this button on its own.
    button->setAutoDefault(false);
    // Using the button as the context object means Qt drops the connection when the button is
    // destroyed. An empty onPressed is allowed, and a click then does nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
    return button;
}

}  // namespace

QLabel* makeText(const QString& text, TextRole role, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    const QFont font = Theme::font(role);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    const double lineHeight = Theme::lineHeight(role);
    // Only the roles with a line height above 1.0 (headline, body and small body) use rich text.
    // For example, body is 14px × 1.5 = 21px, and headline is 24px × 1.2 = 28.8, which rounds to
    // 29px.
    if (lineHeight > 1.0) {
        // Rich text only for the line height; the text itself is escaped.
        label->setTextFormat(Qt::RichText);
        // A multiple of the font size, as the text styles mean it (a percentage would
        // multiply the font's own, larger line spacing).
        label->setText(u"<div style=\"line-height: %1px;\">%2</div>"_s
                           .arg(qRound(lineHeight * font.pixelSize()))
                           .arg(text.toHtmlEscaped()));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(cssColor(color)));
    label->setAccessibleName(text);
    // The unformatted text is kept in a property because, in the rich-text branch, text() returns
    // the HTML wrapper instead.
    label->setProperty("plainText", text);
    return label;
}

QPushButton* makeFilledButton(const QString& label, const Theme& theme, const QColor& background,
                              int minHeight, std::function<void()> onPressed, QWidget* parent) {
    return makeButton(label, theme.filledButtonStyle(background, minHeight), std::move(onPressed),
                      parent);
}

QPushButton* makeOutlinedButton(const QString& label, const Theme& theme, int minHeight,
                                std::function<void()> onPressed, QWidget* parent) {
    return makeButton(label, theme.outlinedButtonStyle(minHeight), std::move(onPressed), parent);
}

// The hover fill rgba(25, 138, 255, 30) is brand::blue (0x19, 0x8A, 0xFF) at alpha 30.
QPushButton* makeTextButton(const QString& label, std::function<void()> onPressed,
                            QWidget* parent) {
    const QFont font = Theme::font(TextRole::outlinedButton);
    return makeButton(
        label,
        u"QPushButton { font-family: \"%1\"; font-size: %2px; font-weight: 700; color: %3;"
        " background: transparent; border: none; padding: 6px 8px; border-radius: 8px; }"
        " QPushButton:hover { background: rgba(25, 138, 255, 30); }"_s.arg(font.family())
            .arg(font.pixelSize())
            .arg(cssColor(brand::blue)),
        std::move(onPressed), parent);
}

QWidget* makeDot(int diameter, const QColor& color, QWidget* parent) {
    return new Dot(diameter, color, parent);
}

}  // namespace quorva::detail
