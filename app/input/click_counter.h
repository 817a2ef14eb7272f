// Counts the presses of a multi-click: a press less than 500 ms after the previous one
// (of either button) continues the count, any later press starts again at 1.
#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <functional>

namespace quorva {

/// Wall-clock time in milliseconds since the Unix epoch.
using WallClockMs = std::function<qint64()>;

inline qint64 systemClockMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

class ClickCounter {
public:
    static constexpr qint64 clickWindowMs = 500;

    explicit ClickCounter(WallClockMs clock) : clock_(std::move(clock)) {}

    /// Records a press and returns its click state (1 for a single click, 2 for the
    /// second press of a double click, ...).
    qint64 press() {
        const qint64 nowMs = clock_();
        clicks_ = nowMs - lastDownMs_ < clickWindowMs ? clicks_ + 1 : 1;
        lastDownMs_ = nowMs;
        return clicks_;
    }

    /// The click state of the last press; a release carries it.
    qint64 clicks() const { return clicks_; }

private:
    WallClockMs clock_;
    qint64 lastDownMs_ = 0;
    qint64 clicks_ = 0;
};

}  // namespace quorva
