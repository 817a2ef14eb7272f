// Desktop client version numbers, so that the support service can ask clients that are
// too old to update.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace quorva::devstack {

/// A version number: one or more groups of decimal digits separated by dots.
using VersionNumber = std::vector<qint64>;

/// Parses "0.1.2"; nothing for anything else (empty groups, letters, overlong groups).
std::optional<VersionNumber> parseVersionNumber(QStringView text);

/// The desktop client's version from its "appVersion" ("desktop-0.1.2" gives 0.1.2);
/// nothing when it has another form.
std::optional<VersionNumber> desktopClientVersion(QStringView appVersion);

/// Compares group by group; a missing group counts as 0 (0.1.2 equals 0.1.2.0).
int compareVersionNumbers(const VersionNumber& a, const VersionNumber& b);

}  // namespace quorva::devstack
