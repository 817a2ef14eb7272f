/*
 * Builds the word mark as one row: the brand word beside a smaller "SUPPORT", aligned to a shared
 * baseline, with a stretch taking the rest of the width.
 */
#include "ui/logo.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::Literals::StringLiterals;

namespace quorva::detail {

Logo::Logo(const Theme& theme, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    auto* word = new QLabel(u"quorva"_s, this);
    word->setFont(Theme::font(fonts::fugazOne, 24, 400));
    // White on a dark theme, navy in any other brightness.
    const QColor wordColor = theme.brightness == Brightness::dark ? QColor(Qt::white) : brand::navy;
    word->setStyleSheet(u"color: %1;"_s.arg(cssColor(wordColor)));
    word->setAccessibleName(word->text());

    auto* support = new QLabel(u"SUPPORT"_s, this);
    QFont supportFont = Theme::font(fonts::nunito, 12, 800);
    supportFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    support->setFont(supportFont);
    support->setStyleSheet(u"color: %1;"_s.arg(cssColor(brand::blue)));
    support->setAccessibleName(support->text());

    // Both words share the alphabetic baseline: the smaller one is lowered by the
    // difference of the ascents.
    const int drop = QFontMetrics(word->font()).ascent() - QFontMetrics(supportFont).ascent();
    support->setContentsMargins(0, drop, 0, 0);
    // Both words are top-aligned, so the margin above "SUPPORT" alone decides its shift. Centred
    // alignment would undo the baseline match.
    row->addWidget(word, 0, Qt::AlignTop);
    row->addWidget(support, 0, Qt::AlignTop);
    row->addStretch(1);
    // Screen readers get one name for the whole mark, besides each label's own.
    setAccessibleName(u"quorva Support"_s);
}

}  // namespace quorva::detail
