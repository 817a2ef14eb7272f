// Supporter scroll distances as whole wheel steps, for the Linux inputs that can post only
// discrete wheel steps. What is left of a step carries over to the next scroll, so many
// small scrolls add up as one long one does.
#pragma once

#include <cmath>

namespace quorva::linux_input {

class WheelSteps {
public:
    /// Supporter pixels per wheel step: one wheel step scrolls about three lines (roughly
    /// 50 pixels) in common toolkits, so the distance stays about the same.
    static constexpr double pixelsPerStep = 50;

    struct Steps {
        int x = 0;
        int y = 0;
    };

    /// Adds a scroll of (dx, dy) pixels; the whole steps it completes, signed as dx and dy.
    Steps add(double dx, double dy) {
        remainderX_ += dx;
        remainderY_ += dy;
        const Steps steps{static_cast<int>(std::trunc(remainderX_ / pixelsPerStep)),
                          static_cast<int>(std::trunc(remainderY_ / pixelsPerStep))};
        remainderX_ -= steps.x * pixelsPerStep;
        remainderY_ -= steps.y * pixelsPerStep;
        return steps;
    }

private:
    double remainderX_ = 0;
    double remainderY_ = 0;
};

}  // namespace quorva::linux_input
