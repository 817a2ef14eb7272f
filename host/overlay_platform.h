// What the overlay window needs beyond Qt's flags on each platform.
#pragma once

#include <QWidget>

namespace quorva::host {

/// Window flags the platform adds to the overlay's borderless, on-top, input-transparent,
/// focus-refusing tool window.
Qt::WindowFlags overlayPlatformFlags();

/// Called once after the overlay's native window exists, before it is first shown.
void prepareOverlayWindow(QWidget& window);

}  // namespace quorva::host
