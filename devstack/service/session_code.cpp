/*
 * Makes and checks session codes. newSessionCode draws each letter independently from the shared
 * alphabet. normalizeSessionCode turns typed input into that exact form for comparison with stored
 * codes.
 */
#include "service/session_code.h"

#include <QRandomGenerator>

namespace quorva::devstack {

QString newSessionCode() {
    QString code;
    code.reserve(sessionCodeLength);
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < sessionCodeLength; ++i) {
        // bounded() draws without modulo bias.
        code.append(
            sessionCodeAlphabet[random->bounded(static_cast<quint32>(sessionCodeAlphabet.size()))]);
    }
    return code;
}

QString normalizeSessionCode(QStringView typed) {
    QString code;
    for (const QChar c : typed) {
        if (c == u' ' || c == u'-') {
            continue;
        }
        const QChar upper = c.toUpper();
        // "ab-cd ef" gives "ABCDEF", while "abcdefg" or "ab0def" give an empty result.
        if (!sessionCodeAlphabet.contains(upper) || code.size() == sessionCodeLength) {
            return {};
        }
        code.append(upper);
    }
    return code.size() == sessionCodeLength ? code : QString();
}

}  // namespace quorva::devstack
