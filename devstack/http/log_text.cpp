#include "http/log_text.h"

namespace quorva::devstack {

namespace {
constexpr qsizetype maxLoggedChars = 200;
}  // namespace

QString loggable(QStringView text) {
    QString shown;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (characters == maxLoggedChars) {
            shown += u'…';
            break;
        }
        const QChar c = text[i];
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else if (c == u'\\') {
            shown += QStringLiteral("\\\\");
        } else {
            shown += c;
            // A surrogate pair is copied whole and counts as one character.
            if (c.isHighSurrogate() && i + 1 < text.size()) {
                shown += text[++i];
            }
        }
        ++characters;
    }
    return shown;
}

QString loggable(std::string_view utf8) {
    // Only the start can be shown; more is not decoded.
    const auto head = utf8.substr(0, 4 * (maxLoggedChars + 1));
    return loggable(QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())));
}

}  // namespace quorva::devstack
