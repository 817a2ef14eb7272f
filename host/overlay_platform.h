// What the overlay window needs beyond Qt's flags on each platform.
#pragma once

#include <QWidget>

namespace quorva::host {

/// Window flags the platform adds to the overlay's borderless, on-top, input-transparent,
/// focus-refusing tool window.
Qt::WindowFlags overlayPlatformFlags();

/// Called once after the overlay's native window exists, before it is first shown.
void prepareOverlayWindow(QWidget& window);

/// Called after each show: brings the window to the front without activating the
/// application or giving any window the focus.
void orderOverlayFront(QWidget& window);

}  // namespace quorva::host
