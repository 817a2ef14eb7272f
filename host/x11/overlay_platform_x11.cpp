#include "overlay_platform.h"

namespace quorva::host {

// Outside the window manager's care (override-redirect) the window is on every
// workspace, above normal windows, and can never be given the focus.
Qt::WindowFlags overlayPlatformFlags() {
    return Qt::X11BypassWindowManagerHint;
}

void prepareOverlayWindow(QWidget&) {}

// An override-redirect window is stacked on top when it is mapped.
void orderOverlayFront(QWidget&) {}

}  // namespace quorva::host
