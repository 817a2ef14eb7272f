// What the overlay window needs beyond Qt's flags on each platform.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

namespace quorva::host {

/// Window flags the platform adds to the overlay's borderless, on-top, input-transparent,
/// focus-refusing tool window.
Qt::WindowFlags overlayPlatformFlags();

/// Called once after the overlay's native window exists, before it is first shown.
void prepareOverlayWindow(QWidget& window);

/// Called after each show: brings the window to the front without activating the
/// application or giving any window the focus.
void orderOverlayFront(QWidget& window);

/// The dot drawn by the system's compositor itself, where a Qt window cannot float above
/// the others and let clicks through (Wayland).
class DotSurface {
public:
    virtual ~DotSurface() = default;
    /// Shows the dot, fully opaque, with its top-left corner at `origin` on the desktop;
    /// `screen` is the shared screen's place there.
    virtual void show(QPoint origin, const QRect& screen) = 0;
    /// Draws the shown dot at `opacity`, 0 to 1.
    virtual void setOpacity(double opacity) = 0;
    virtual void hide() = 0;
    virtual bool shown() const = 0;
};

/// Called on Wayland only, once: the compositor's dot of `sidePx` pixels, or null where the
/// compositor offers no way to draw one (GNOME).
std::unique_ptr<DotSurface> createDotSurface(int sidePx);

}  // namespace quorva::host
