#include "session/safe_name.h"

#include "session/text_cut.h"

#include <QRegularExpression>

namespace quorva::session {
namespace {

bool isFormatting(char16_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

/// Bytes of UTF-8 that the UTF-16 unit at `i` starts (0 for the low half of a pair).
qsizetype utf8Bytes(const QString& text, qsizetype i) {
    const char16_t c = text[i].unicode();
    if (QChar::isLowSurrogate(c) && i > 0 && text[i - 1].isHighSurrogate()) {
        return 0;
    }
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        return 4;
    }
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

qsizetype utf8Length(const QString& text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        bytes += utf8Bytes(text, i);
    }
    return bytes;
}

/// The longest start of `text` of at most `maxBytes` of UTF-8, never splitting a character.
QString cutUtf8(const QString& text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype width = utf8Bytes(text, end);
        const qsizetype units = width == 4 ? 2 : 1;
        if (bytes + width > maxBytes) {
            break;
        }
        bytes += width;
        end += units;
    }
    return text.left(end);
}

/// Extensions longer than this are not worth keeping whole at the cost of the stem.
constexpr qsizetype maxKeptExtensionBytes = 32;

}  // namespace

QString withoutFormatting(const QString& text) {
    QString cleaned = text;
    cleaned.removeIf([](QChar c) { return isFormatting(c.unicode()); });
    return cleaned;
}

QString safeName(const QString& name) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QString piece = withoutFormatting(name.section(separators, -1)).trimmed();
    piece = cutUtf16(piece, safeNameMaxUnits);
    if (utf8Length(piece) > safeNameMaxUtf8Bytes) {
        // Most file systems take 255 bytes per name: cut the stem, keep the extension.
        const qsizetype dot = piece.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 ? piece.mid(dot) : QString();
        const qsizetype extensionBytes = utf8Length(extension);
        if (!extension.isEmpty() && extensionBytes <= maxKeptExtensionBytes) {
            piece = cutUtf8(piece.left(dot), safeNameMaxUtf8Bytes - extensionBytes) + extension;
        } else {
            piece = cutUtf8(piece, safeNameMaxUtf8Bytes);
        }
        piece = piece.trimmed();
    }
    // "." and ".." would name the folder itself or its parent.
    if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..")) {
        return QStringLiteral("file");
    }
    return piece;
}

QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) {
        return name + suffix;
    }
    return name.left(dot) + suffix + name.mid(dot);
}

}  // namespace quorva::session
