// Cleaning a file name that arrived from the supporter, and the " (n)" names that keep a
// saved file from replacing another.
#pragma once

#include <QString>

namespace quorva::session {

/// Longest cleaned name, in UTF-16 units and in bytes of UTF-8.
inline constexpr qsizetype safeNameMaxUnits = 200;
inline constexpr qsizetype safeNameMaxUtf8Bytes = 255;

/// `text` without control characters (C0, DEL, C1) and without the bidirectional formatting
/// characters that make a name read other than it is (U+061C, U+200E, U+200F,
/// U+202A..U+202E, U+2066..U+2069).
QString withoutFormatting(const QString& text);

/// The last piece after any "/" or "\", without control or bidirectional formatting
/// characters, trimmed, at most 200 UTF-16 units and 255 bytes of UTF-8 (cut on a character
/// boundary, keeping a short extension); "file" when nothing usable is left (also for "."
/// and "..").
QString safeName(const QString& name);

/// The n-th alternative of `name` (n >= 1): "report (n).pdf", "archive.tar (n).gz",
/// ".profile (n)", "notes (n)".
QString numberedName(const QString& name, int n);

}  // namespace quorva::session
