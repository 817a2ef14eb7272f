#include "session/safe_name.h"

#include "session/text_cut.h"

#include <QRegularExpression>

namespace quorva::session {

QString safeName(const QString& name) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    QString piece = name.section(separators, -1);
    piece.removeIf([](QChar c) { return c.unicode() <= 0x1F || c.unicode() == 0x7F; });
    piece = piece.trimmed();
    piece = cutUtf16(piece, safeNameMaxUnits);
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
