// The one door through which the support session touches the computer: synthesized
// mouse and keyboard input at normalized positions, the two privacy permissions, and
// the supporter's pointer dot shown by the host.
//
// Positions are normalized: (0, 0) is the top-left corner of the shared screen and
// (1, 1) its bottom-right corner; they are never clamped. Until shareScreen names it, the
// shared screen is the whole desktop (X11) or the main display (macOS). Every operation runs on the
// Qt main thread and returns after its events were posted; only key and text report failure.
#pragma once

#include <qcoro/qcorotask.h>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace quorva {

class MethodMessenger;

enum class MouseButton { left, right };

class DesktopInput {
public:
    virtual ~DesktopInput() = default;

    /// The input of this platform: MacInput on macOS, X11Input on Linux under X11,
    /// PortalInput under Wayland where the desktop portal offers remote desktop, and an
    /// input that posts nothing (unavailableReason "wayland") under Wayland without it. `messenger`
    /// carries pointerDot to the host; it may be null and must outlive the input.
    /// Throws std::runtime_error when the system's input functions cannot be bound.
    static std::unique_ptr<DesktopInput> create(MethodMessenger* messenger);

    virtual void move(double x, double y) = 0;
    virtual void button(MouseButton button, bool down, double x, double y) = 0;
    /// move, press, release.
    void click(double x, double y, MouseButton button = MouseButton::left);
    /// dx, dy in pixels; a positive dy scrolls as a downward swipe does.
    virtual void scroll(double x, double y, double dx, double dy) = 0;
    /// Presses a named key ("enter", "word_left", ...). False, posting nothing, if unknown.
    virtual bool key(const QString& name) = 0;
    /// Types `text`, one character at a time. False when a character could not be typed
    /// (the others are); the supporter is told rather than left guessing.
    virtual bool text(const QString& text) = 0;
    /// Command (macOS) or Ctrl (Linux) with "a", "c", "x" or "v"; other letters post nothing.
    virtual void shortcut(const QString& letter) = 0;
    /// Asks the host to show the supporter's pointer dot at (x, y) of the shared screen
    /// (passed along as "screen" once shareScreen named one). Never waits or fails.
    void pointerDot(double x, double y);
    /// The screen that normalized positions are on from now on: its place on the desktop
    /// as the screen capture lists it (CaptureSource::geometry). Empty: the default.
    /// MacInput always uses the main display, which is the one the session shares there.
    void shareScreen(const QRect& geometry) { sharedScreen_ = geometry; }

    /// True when the screen may be captured (asking the system once if it is not yet).
    virtual bool screenCaptureAllowed() = 0;
    /// None while input can be synthesized; otherwise "accessibility_off", "wayland" or
    /// (Wayland, until the person allowed it in the system's dialog) "user_declined".
    virtual std::optional<QString> unavailableReason() = 0;
    /// Lets the system ask for the input permission; completes with the resulting trust.
    virtual QCoro::Task<bool> requestPermission() = 0;
    /// Gives back what control took from the system (on Wayland the portal's remote-desktop
    /// session) when the support session ends; the next requestPermission asks again.
    virtual void endControl() {}

protected:
    explicit DesktopInput(MethodMessenger* messenger) : messenger_(messenger) {}
    /// The shared screen's place on the desktop; empty until shareScreen.
    const QRect& sharedScreen() const { return sharedScreen_; }

private:
    MethodMessenger* messenger_;
    QRect sharedScreen_;
};

}  // namespace quorva
