/*
 * Scales a size down by the smaller of the two bound ratios, never above 1, then floors each side
 * to an even number of at least 2; an empty source or bound gives 2 x 2.
 */
#include "video_fit.h"

#include <algorithm>
#include <cmath>

namespace quorva::livekit::media {

QSize fitWithin(QSize sourcePx, QSize boundsPx) {
    if (sourcePx.isEmpty() || boundsPx.isEmpty()) {
        return {2, 2};
    }
    const double scale = std::min({1.0, static_cast<double>(boundsPx.width()) / sourcePx.width(),
                                   static_cast<double>(boundsPx.height()) / sourcePx.height()});
    const auto even = [](double side) {
        // The 1e-9 keeps a side computed as 1727.9999999 at 1728 instead of dropping it to 1726.
        return std::max(2, static_cast<int>(std::floor(side / 2.0 + 1e-9)) * 2);
    };
    return {even(sourcePx.width() * scale), even(sourcePx.height() * scale)};
}

}  // namespace quorva::livekit::media
