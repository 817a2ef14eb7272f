// TimeSource on QTimer and a steady clock.
#include "platform/time_source.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace quorva {
namespace {

// The callback lives here, not in the handle, so a handle destroyed inside its own callback
// leaves the running callback intact. The QTimer is deleted later for the same reason.
struct TimerState {
    std::function<void()> fire;
    bool cancelled = false;
    // deleteLater rather than delete, so the QTimer is not freed while it is still delivering the
    // timeout that destroyed its state.
    std::unique_ptr<QTimer, void (*)(QTimer*)> timer{nullptr, [](QTimer* t) { t->deleteLater(); }};
};

// The handle owns the shared state; cancel() and destruction only mark it and stop the QTimer.
// Dropping the last handle frees the state and schedules the QTimer's deletion.
class QtTimer final : public Timer {
public:
    explicit QtTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    ~QtTimer() override { cancel(); }
    void cancel() override {
        state_->cancelled = true;
        if (state_->timer) {
            state_->timer->stop();
        }
    }

private:
    std::shared_ptr<TimerState> state_;
};

class QtTimeSource final : public TimeSource {
public:
    // A steady clock does not jump with wall-clock changes; its zero point is arbitrary, so only
    // differences between readings mean anything.
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay,
                                      std::function<void()> fire) override {
        return start(delay, std::move(fire), true);
    }

    std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval,
                                    std::function<void()> tick) override {
        return start(interval, std::move(tick), false);
    }

private:
    static std::unique_ptr<Timer> start(std::chrono::milliseconds delay, std::function<void()> fire,
                                        bool once) {
        auto state = std::make_shared<TimerState>();
        state->fire = std::move(fire);
        state->timer.reset(new QTimer());
        // Asks Qt for millisecond accuracy instead of its default coarse timing.
        state->timer->setTimerType(Qt::PreciseTimer);
        state->timer->setSingleShot(once);
        state->timer->setInterval(delay);
        // The connection holds only a weak pointer, so it keeps no state alive once the handle is
        // gone.
        std::weak_ptr<TimerState> weak = state;
        QObject::connect(state->timer.get(), &QTimer::timeout, [weak, once] {
            // The strong reference keeps the state alive for the whole callback, so a handle reset
            // inside its own callback frees the state only after the callback returns.
            auto held = weak.lock();
            if (!held || held->cancelled) {
                return;
            }
            // A single-shot timer marks itself spent before calling, so any later timeout is
            // ignored and a cancel() has nothing left to stop.
            if (once) {
                held->cancelled = true;
            }
            // A local copy is run, so the executing callable stays intact whatever happens to the
            // state during the call.
            auto fire = held->fire;
            fire();
        });
        state->timer->start();
        return std::make_unique<QtTimer>(std::move(state));
    }
};

}  // namespace

std::shared_ptr<TimeSource> TimeSource::create() {
    return std::make_shared<QtTimeSource>();
}

}  // namespace quorva
