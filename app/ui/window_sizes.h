// The sizes the application gives its window, in logical points: the start screen, the
// live bar's width (its height follows what the bar shows), the consent dialog and the
// smallest size the user may drag the window to.
#pragma once

#include <QSizeF>

namespace quorva::windowSizes {

inline constexpr QSizeF home{460, 600};
inline constexpr double barWidth = 420;
inline constexpr QSizeF consent{460, 320};
inline constexpr QSizeF minimum{380, 200};

}  // namespace quorva::windowSizes
