// Cutting text to a number of UTF-16 code units without splitting a surrogate pair.
#pragma once

#include <QString>

namespace quorva::session {

/// The first `maxUnits` UTF-16 units of `text`; a high surrogate left without its low
/// half at the cut is dropped, so the result is never one unit longer than it should be.
inline QString cutUtf16(const QString& text, qsizetype maxUnits) {
    if (text.size() <= maxUnits) {
        return text;
    }
    QString cut = text.left(maxUnits);
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) {
        cut.chop(1);
    }
    return cut;
}

}  // namespace quorva::session
