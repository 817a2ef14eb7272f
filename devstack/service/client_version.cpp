/*
 * Parses dotted decimal version strings into lists of numbers and compares them group by group,
 * counting missing trailing groups as zero.
 */
#include "service/client_version.h"

#include <QList>

#include <algorithm>

namespace quorva::devstack {

std::optional<VersionNumber> parseVersionNumber(QStringView text) {
    VersionNumber result;
    // An empty text splits into one empty group and is rejected, as is "1..2".
    for (const QStringView group : text.split(u'.')) {
        // Up to 9 digits: no group overflows, and no real version has more.
        if (group.isEmpty() || group.size() > 9 ||
            !std::all_of(group.begin(), group.end(),
                         [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            return std::nullopt;
        }
        result.push_back(group.toLongLong());
    }
    return result;
}

std::optional<VersionNumber> desktopClientVersion(QStringView appVersion) {
    static constexpr QStringView versionPrefix = u"desktop-";
    if (!appVersion.startsWith(versionPrefix)) {
        return std::nullopt;
    }
    // "desktop-2.4.1" yields {2, 4, 1}; a text without that prefix yields nullopt.
    return parseVersionNumber(appVersion.mid(versionPrefix.size()));
}

int compareVersionNumbers(const VersionNumber& a, const VersionNumber& b) {
    // 1.2 and 1.2.0 compare equal, and 1.10 is above 1.9 because groups compare as numbers.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 left = i < a.size() ? a[i] : 0;
        const qint64 right = i < b.size() ? b[i] : 0;
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace quorva::devstack
