// The capture of a Linux desktop, chosen when the program runs: the desktop portal in a
// Wayland session (an X display there, Xwayland, shows only X clients), X11 otherwise.
#include "linux_session.h"
#include "portal/portal_screen_capture.h"
#include "screen_capture.h"
#include "x11/x11_screen_capture.h"

#include <QtGlobal>

namespace quorva::livekit::media {

bool isWaylandSession() {
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    if (!type.isEmpty()) {
        return type == "wayland";
    }
    // No session type (a terminal started by hand): a Wayland display without an X one.
    return !qgetenv("WAYLAND_DISPLAY").isEmpty() && qgetenv("DISPLAY").isEmpty();
}

std::unique_ptr<ScreenCapture> ScreenCapture::create() {
    if (isWaylandSession()) {
        return portal::createPortalScreenCapture();
    }
    return createX11ScreenCapture(qgetenv("DISPLAY"));
}

}  // namespace quorva::livekit::media
