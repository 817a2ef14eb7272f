/*
 * Builds an id from the prefix and 12 characters, each drawn uniformly from the 62 letters and
 * digits by Qt's global random generator.
 */
#include "rtc/ids.h"

#include <QRandomGenerator>

namespace quorva::devstack {

QString newSid(const char* prefix) {
    static constexpr char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString sid = QString::fromLatin1(prefix);
    for (int i = 0; i < 12; ++i) {
        sid += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    }
    return sid;
}

}  // namespace quorva::devstack
