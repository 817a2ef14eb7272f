// Cleaning a file name that arrived from the supporter, and the " (n)" names that keep a
// saved file from replacing another.
#pragma once

#include <QString>

namespace quorva::session {

/// Longest cleaned name, in UTF-16 units.
inline constexpr qsizetype safeNameMaxUnits = 200;

/// The last piece after any "/" or "\", without control characters (U+0000..U+001F,
/// U+007F), trimmed, at most 200 UTF-16 units without a split surrogate pair; "file" when
/// nothing usable is left (also for "." and "..").
QString safeName(const QString& name);

/// The n-th alternative of `name` (n >= 1): "report (n).pdf", "archive.tar (n).gz",
/// ".profile (n)", "notes (n)".
QString numberedName(const QString& name, int n);

}  // namespace quorva::session
