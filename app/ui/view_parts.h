// Small building blocks of the views: themed texts and buttons with accessible names.
#pragma once

#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

#include <functional>

namespace quorva::detail {

/// A word-wrapped plain text in `role`'s font and line height, in `color`. The text is
/// never read as markup, so texts from outside show as they are.
QLabel* makeText(const QString& text, TextRole role, const QColor& color,
                 QWidget* parent = nullptr);

/// A filled button: white text on `background`, corners rounded 8.
QPushButton* makeFilledButton(const QString& label, const Theme& theme, const QColor& background,
                              int minHeight, std::function<void()> onPressed,
                              QWidget* parent = nullptr);

/// An outlined button in the text colour, corners rounded 8.
QPushButton* makeOutlinedButton(const QString& label, const Theme& theme, int minHeight,
                                std::function<void()> onPressed, QWidget* parent = nullptr);

/// A borderless button in the brand blue.
QPushButton* makeTextButton(const QString& label, std::function<void()> onPressed,
                            QWidget* parent = nullptr);

/// A filled circle of `diameter` in `color`.
QWidget* makeDot(int diameter, const QColor& color, QWidget* parent = nullptr);

}  // namespace quorva::detail
