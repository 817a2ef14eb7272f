#include "input/desktop_input.h"
#include "input/unavailable/unavailable_input.h"
#include "input/wayland/portal_input.h"
#include "input/x11/x11_input.h"

#include <QDBusConnection>
#include <QtGlobal>

#include <stdexcept>

namespace quorva {

std::unique_ptr<DesktopInput> DesktopInput::create(MethodMessenger* messenger) {
    // A Wayland desktop may still offer an X display (Xwayland), but XTest there reaches
    // only X clients, so the session type decides.
    if (qgetenv("XDG_SESSION_TYPE") == "wayland") {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (PortalInput::available(bus)) {
            return std::make_unique<PortalInput>(messenger, bus);
        }
        return std::make_unique<UnavailableInput>(messenger, QStringLiteral("wayland"));
    }
    try {
        return std::make_unique<X11Input>(messenger);
    } catch (const std::runtime_error&) {
        // No X display for the desktop: a Wayland session without Xwayland.
        return std::make_unique<UnavailableInput>(messenger, QStringLiteral("wayland"));
    }
}

}  // namespace quorva
