// Synthesized input on an X11 desktop through the XTest extension.
//
// Positions are normalized over the shared screen (a monitor's area on the root window),
// or before one is named over the X screen's root window, whose size is read at every
// event. The X server tracks held buttons and counts multi-clicks itself. Text is typed
// with the keys of the current layout where it has the character (with Shift where
// needed) and otherwise through a spare keycode bound to the character's keysym for a
// while; those keycodes are given back once typing has been idle for keymapRestoreDelay,
// and when the input is destroyed. Thread: the thread that created it (it uses a QTimer).
#pragma once

#include "input/desktop_input.h"
#include "input/linux/wheel_steps.h"

#include <QByteArray>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace quorva {

class X11Input final : public DesktopInput {
public:
    struct Options {
        /// The X display to talk to; empty means $DISPLAY.
        QByteArray displayName;
        /// How long spare keycodes stay bound after the last typing. Clients read the
        /// keyboard map when they handle a key event, not when it is sent, so the map must
        /// outlive the events long enough for a busy application to catch up.
        std::chrono::milliseconds keymapRestoreDelay{1000};
    };

    /// Throws std::runtime_error when the display cannot be opened or lacks XTest.
    X11Input(MethodMessenger* messenger, Options options);
    explicit X11Input(MethodMessenger* messenger) : X11Input(messenger, Options{}) {}
    ~X11Input() override;

    void move(double x, double y) override;
    /// Moves the pointer to (x, y) first: an X button event happens where the pointer is.
    void button(MouseButton button, bool down, double x, double y) override;
    /// Moves, then presses and releases wheel buttons: 4/5 vertical (a positive dy is
    /// button 5), 6/7 horizontal (a positive dx is button 7), one step per
    /// linux_input::WheelSteps::pixelsPerStep; the remainder carries over to the next scroll.
    void scroll(double x, double y, double dx, double dy) override;
    /// Home/End, and Ctrl+Left/Right/BackSpace for the word keys.
    bool key(const QString& name) override;
    /// Any Unicode text; lone surrogates and control characters other than tab and newline
    /// are skipped (and make it answer false). Never leaves a modifier held.
    bool text(const QString& text) override;
    /// Ctrl plus the letter.
    void shortcut(const QString& letter) override;
    /// Always true: X11 lets any client read the screen.
    bool screenCaptureAllowed() override;
    /// Always none: XTest needs no permission.
    std::optional<QString> unavailableReason() override;
    QCoro::Task<bool> requestPermission() override;

private:
    using KeySym = unsigned long;  // as in Xlib
    using KeyCode = unsigned char;
    struct DisplayCloser {
        void operator()(_XDisplay* display) const;
    };

    enum class Modifier { none, shift, control };
    struct Stroke {
        KeyCode keycode;
        Modifier modifier;
    };
    class KeymapSnapshot;

    void moveTo(double x, double y);
    void tapButton(unsigned int button, int times);
    Stroke strokeFor(KeySym keysym, const KeymapSnapshot& keymap);
    KeyCode bindSpare(KeySym keysym, const KeymapSnapshot& keymap);
    void tap(Stroke stroke, Modifier extra);
    void typeKeysyms(const std::vector<KeySym>& keysyms, Modifier extra);
    void finishTyping();
    void restoreKeymap();

    std::unique_ptr<_XDisplay, DisplayCloser> display_;
    Options options_;
    linux_input::WheelSteps wheel_;

    struct Binding {
        KeyCode keycode;
        std::vector<KeySym> original;
        quint64 lastUse;
    };
    std::map<KeySym, Binding> bound_;
    quint64 useCounter_ = 0;
    QTimer restoreTimer_;
};

}  // namespace quorva
