#include "service/session_code.h"

#include <QRandomGenerator>

namespace quorva::devstack {

QString newSessionCode() {
    QString code;
    code.reserve(kSessionCodeLength);
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < kSessionCodeLength; ++i) {
        // bounded() draws without modulo bias.
        code.append(kSessionCodeAlphabet[random->bounded(
            static_cast<quint32>(kSessionCodeAlphabet.size()))]);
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
        if (!kSessionCodeAlphabet.contains(upper) || code.size() == kSessionCodeLength) {
            return {};
        }
        code.append(upper);
    }
    return code.size() == kSessionCodeLength ? code : QString();
}

}  // namespace quorva::devstack
