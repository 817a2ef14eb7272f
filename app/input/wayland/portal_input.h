// Synthesized input on a Wayland desktop through the desktop portal's remote desktop
// (org.freedesktop.portal.RemoteDesktop), the route GNOME and KDE offer to applications.
//
// Nothing can be posted until requestPermission has opened a portal session: the system's
// own dialog asks the person to pick the screen and to allow remote interaction. The
// session calls it only after the person allowed control in our own consent dialog, so a
// person who only shares never sees that prompt. The portal session then stays open until
// release (the end of the support session), so allowing control again asks nothing.
//
// Positions are normalized over the shared screen and sent as absolute motion on the
// portal's stream of that monitor. Keys and text go as keysyms through the same key table
// as on X11; the compositor picks the keys and the Shift level for them. Wheel scrolling
// goes as discrete wheel steps (linux_input::WheelSteps), the remainder carried over.
// Events go to the portal one at a time, each after the portal answered the one before
// (it may handle calls on several threads, which would reorder them).
// Thread: the Qt main thread; posting never waits for the compositor.
#pragma once

#include "input/desktop_input.h"
#include "input/linux/wheel_steps.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QRect>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace quorva {

class CompositorKeymap;

/// One monitor of a portal session: the stream that absolute motion is relative to.
struct PortalStream {
    quint32 nodeId = 0;
    QRect area;  ///< its place on the desktop and its size
};

class PortalInput final : public DesktopInput {
public:
    /// True when `bus` reaches a desktop portal that offers remote desktop with a pointer
    /// and a keyboard. Asks the portal (starting it if the bus starts services).
    static bool available(const QDBusConnection& bus);

    PortalInput(MethodMessenger* messenger, QDBusConnection bus);
    ~PortalInput() override;
    PortalInput(const PortalInput&) = delete;
    PortalInput& operator=(const PortalInput&) = delete;

    void move(double x, double y) override;
    void button(MouseButton button, bool down, double x, double y) override;
    void scroll(double x, double y, double dx, double dy) override;
    /// Home/End, and Ctrl+Left/Right/BackSpace for the word keys.
    bool key(const QString& name) override;
    /// Every character a keysym carries; false (typing the rest) for control characters
    /// other than tab and line breaks, for lone surrogates, for characters that no key of
    /// the compositor's keyboard map gives, and when no session is open.
    bool text(const QString& text) override;
    void shortcut(const QString& letter) override;
    /// True: the capture asks the portal itself.
    bool screenCaptureAllowed() override;
    /// None while a portal session with pointer and keyboard is open. Otherwise
    /// "user_declined" (none was asked for yet, or the person refused the system's dialog)
    /// or "wayland" (the portal failed).
    std::optional<QString> unavailableReason() override;
    /// Opens the portal session if none is open: the system's dialog, answered by the
    /// person. Completes with true when input can be posted. Never throws.
    QCoro::Task<bool> requestPermission() override;
    /// Closes the portal session; the next requestPermission asks again.
    void endControl() override;

    /// The portal session's object path; empty while none is open. For tests.
    QString sessionHandle() const { return session_; }

private:
    class Requests;

    QCoro::Task<bool> openSession();
    void notify(const char* method, const QVariantList& arguments);
    void sendNext();
    void moveTo(double x, double y);
    void tapKeysym(unsigned long keysym, bool control);

    QDBusConnection bus_;
    std::unique_ptr<Requests> requests_;
    QString session_;
    std::vector<PortalStream> streams_;
    std::unique_ptr<CompositorKeymap> keymap_;
    std::deque<QDBusMessage> queue_;
    bool inFlight_ = false;
    QString reason_;
    bool opening_ = false;
    linux_input::WheelSteps wheel_;
};

}  // namespace quorva
