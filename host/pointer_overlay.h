// The supporter's pointer: a small amber dot in a borderless, transparent window that
// lets every click through, floats above all windows, joins every workspace and never
// takes focus; on Wayland, where no window can do that, a surface the compositor draws on
// its overlay layer (none where it offers no such layer). It shows at a normalized point
// of the shared screen (the first screen when none is named) and fades out after the last
// show; the delay and the fade run on an injected time source, so tests step them.
// Thread: the Qt main thread.
#pragma once

#include "overlay_platform.h"
#include "platform/time_source.h"

#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QRectF;

namespace quorva::host {

/// Draws the amber dot with its dark outline inside `area`.
void paintDot(QPainter& painter, const QRectF& area);

/// Fills the overlay: the amber dot with its dark outline.
class DotView final : public QWidget {
    Q_OBJECT
public:
    explicit DotView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// How long the dot stays after the last show, and how long it takes to fade out.
struct OverlayTiming {
    std::chrono::milliseconds hideDelay{1100};
    std::chrono::milliseconds fade{400};
};

class PointerOverlay {
public:
    /// The side of the square overlay window in logical points.
    static constexpr int dotSize = 26;

    using Timing = OverlayTiming;
    /// The first screen's frame (logical points, origin top-left), or none without screens.
    using FirstScreen = std::function<std::optional<QRect>()>;

    explicit PointerOverlay(OverlayTiming timing = OverlayTiming(),
                            FirstScreen firstScreen = systemFirstScreen,
                            std::shared_ptr<TimeSource> time = TimeSource::create());
    ~PointerOverlay();
    PointerOverlay(const PointerOverlay&) = delete;
    PointerOverlay& operator=(const PointerOverlay&) = delete;

    /// Shows the dot centred on (normX, normY) of the shared screen, (0, 0) its top-left
    /// and (1, 1) its bottom-right corner, and restarts the hide delay. `sharedScreen` is
    /// the screen's place on the desktop as the screen capture lists it; empty: the first
    /// screen. Without a screen it does nothing.
    void show(double normX, double normY, const QRect& sharedScreen = QRect());

    /// The overlay window; null before the first show and on Wayland. It is created once.
    QWidget* window() const { return window_.get(); }
    /// The compositor's dot on Wayland; null before the first show and elsewhere.
    const DotSurface* surface() const { return surface_.get(); }
    /// The window's top-left corner for a normalized point on a screen of `frame`.
    static QPoint windowOrigin(const QRect& frame, double normX, double normY);
    static std::optional<QRect> systemFirstScreen();

private:
    void createWindow();
    /// Places the dot at `origin` of the desktop, shown and opaque; false without a dot.
    bool placeDot(QPoint origin, const QRect& screen);
    void setDotOpacity(double opacity);
    void hideDot();
    void startFade();
    void fadeStep();

    /// The fade's opacity steps, about 60 a second.
    static constexpr std::chrono::milliseconds fadeStepInterval{16};

    Timing timing_;
    FirstScreen firstScreen_;
    std::shared_ptr<TimeSource> time_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<DotSurface> surface_;
    bool surfaceAsked_ = false;
    std::unique_ptr<Timer> hideDelay_;
    std::unique_ptr<Timer> fade_;
    std::chrono::milliseconds fadeStart_{0};
};

}  // namespace quorva::host
