#include "input/x11/x11_input.h"

#include "input/linux/key_table.h"
#include "input/x11/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <stdexcept>

namespace quorva {

// The keyboard map and modifier state at the start of one typing operation.
class X11Input::KeymapSnapshot {
public:
    explicit KeymapSnapshot(Display* display) {
        XDisplayKeycodes(display, &minKeycode_, &maxKeycode_);
        syms_.reset(XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode_),
                                        maxKeycode_ - minKeycode_ + 1, &perKeycode_));
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
            group_ = state.group;
            lockOn_ = (state.locked_mods & LockMask) != 0;
        }
    }

    bool capsLocked() const { return lockOn_; }
    int minKeycode() const { return minKeycode_; }
    int maxKeycode() const { return maxKeycode_; }

    std::vector<KeySym> keysyms(int keycode) const {
        const KeySym* first = syms_.get() + (keycode - minKeycode_) * perKeycode_;
        return {first, first + perKeycode_};
    }

    bool empty(int keycode) const {
        for (KeySym keysym : keysyms(keycode)) {
            if (keysym != NoSymbol) {
                return false;
            }
        }
        return true;
    }

    // Finds `keysym` on the first or shifted level of the current group; keys bound by us
    // are skipped.
    std::optional<Stroke> find(KeySym keysym, const std::map<KeySym, Binding>& bound) const {
        // The core map only lists the first two groups (two levels each).
        if (!syms_ || group_ > 1 || perKeycode_ < 2 * (group_ + 1)) {
            return std::nullopt;
        }
        for (int level = 0; level < 2; ++level) {
            for (int keycode = minKeycode_; keycode <= maxKeycode_; ++keycode) {
                if (at(keycode, 2 * group_ + level) != keysym || isBound(keycode, bound)) {
                    continue;
                }
                return Stroke{static_cast<KeyCode>(keycode),
                              level == 1 ? Modifier::shift : Modifier::none};
            }
        }
        return std::nullopt;
    }

private:
    KeySym at(int keycode, int index) const {
        return syms_.get()[(keycode - minKeycode_) * perKeycode_ + index];
    }

    static bool isBound(int keycode, const std::map<KeySym, Binding>& bound) {
        for (const auto& [keysym, binding] : bound) {
            if (binding.keycode == keycode) {
                return true;
            }
        }
        return false;
    }

    int minKeycode_ = 0;
    int maxKeycode_ = 0;
    int perKeycode_ = 0;
    x11::XPtr<KeySym> syms_;
    int group_ = 0;
    bool lockOn_ = false;
};

void X11Input::DisplayCloser::operator()(_XDisplay* display) const {
    XCloseDisplay(display);
}

X11Input::X11Input(MethodMessenger* messenger, Options options)
    : DesktopInput(messenger),
      display_(
          XOpenDisplay(options.displayName.isEmpty() ? nullptr : options.displayName.constData())),
      options_(std::move(options)) {
    if (!display_) {
        throw std::runtime_error("cannot open the X display");
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_.get(), &eventBase, &errorBase, &major, &minor)) {
        throw std::runtime_error("the X server has no XTest extension");
    }
    restoreTimer_.setSingleShot(true);
    restoreTimer_.setInterval(options_.keymapRestoreDelay);
    restoreTimer_.callOnTimeout([this] { restoreKeymap(); });
}

X11Input::~X11Input() {
    restoreKeymap();
}

void X11Input::moveTo(double x, double y) {
    Display* display = display_.get();
    const int screen = DefaultScreen(display);
    if (const QRect& shared = sharedScreen(); !shared.isEmpty()) {
        XTestFakeMotionEvent(
            display, screen, shared.x() + static_cast<int>(std::lround(x * shared.width())),
            shared.y() + static_cast<int>(std::lround(y * shared.height())), CurrentTime);
        return;
    }
    Window root = 0;
    int originX = 0;
    int originY = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // Asked at every event so that a change of the screen's size applies at once.
    XGetGeometry(display, RootWindow(display, screen), &root, &originX, &originY, &width, &height,
                 &border, &depth);
    XTestFakeMotionEvent(display, screen, static_cast<int>(std::lround(x * width)),
                         static_cast<int>(std::lround(y * height)), CurrentTime);
}

void X11Input::move(double x, double y) {
    moveTo(x, y);
    XSync(display_.get(), False);
}

void X11Input::button(MouseButton button, bool down, double x, double y) {
    // An X button event happens where the pointer is, so the pointer goes there first.
    moveTo(x, y);
    XTestFakeButtonEvent(display_.get(), button == MouseButton::left ? Button1 : Button3,
                         down ? True : False, CurrentTime);
    XSync(display_.get(), False);
}

void X11Input::tapButton(unsigned int button, int times) {
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
        XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
    }
}

void X11Input::scroll(double x, double y, double dx, double dy) {
    moveTo(x, y);
    const auto [stepsX, stepsY] = wheel_.add(dx, dy);
    // A positive dy is a negative wheel delta on macOS: the content moves up, button 5.
    tapButton(stepsY > 0 ? Button5 : Button4, std::abs(stepsY));
    tapButton(stepsX > 0 ? 7 : 6, std::abs(stepsX));
    XSync(display_.get(), False);
}

bool X11Input::key(const QString& name) {
    const std::optional<linux_keys::NamedKey> named = linux_keys::namedKey(name);
    if (!named) {
        return false;
    }
    typeKeysyms({named->keysym}, named->control ? Modifier::control : Modifier::none);
    return true;
}

void X11Input::shortcut(const QString& letter) {
    if (const std::optional<linux_keys::Keysym> keysym = linux_keys::shortcutKeysym(letter)) {
        typeKeysyms({*keysym}, Modifier::control);
    }
}

bool X11Input::text(const QString& text) {
    const linux_keys::TextKeysyms typed = linux_keys::keysymsForText(text);
    if (!typed.keysyms.empty()) {
        typeKeysyms(typed.keysyms, Modifier::none);
    }
    return typed.complete;
}

void X11Input::typeKeysyms(const std::vector<KeySym>& keysyms, Modifier extra) {
    Display* display = display_.get();
    const KeymapSnapshot keymap(display);
    // Caps Lock would change the case of letters, also of those on spare keys, so it is
    // off while these keys go out and locked again after the last one.
    if (keymap.capsLocked()) {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    }
    for (KeySym keysym : keysyms) {
        tap(strokeFor(keysym, keymap), extra);
    }
    if (keymap.capsLocked()) {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    }
    finishTyping();
}

X11Input::Stroke X11Input::strokeFor(KeySym keysym, const KeymapSnapshot& keymap) {
    if (auto found = bound_.find(keysym); found != bound_.end()) {
        found->second.lastUse = ++useCounter_;
        return {found->second.keycode, Modifier::none};
    }
    if (auto stroke = keymap.find(keysym, bound_)) {
        return *stroke;
    }
    return {bindSpare(keysym, keymap), Modifier::none};
}

KeyCode X11Input::bindSpare(KeySym keysym, const KeymapSnapshot& keymap) {
    Display* display = display_.get();
    std::optional<Binding> binding;
    for (int keycode = keymap.maxKeycode(); keycode >= keymap.minKeycode() && !binding; --keycode) {
        bool taken = false;
        for (const auto& [other, used] : bound_) {
            taken = taken || used.keycode == keycode;
        }
        if (!taken && keymap.empty(keycode)) {
            binding = Binding{static_cast<KeyCode>(keycode), keymap.keysyms(keycode), 0};
        }
    }
    if (!binding && !bound_.empty()) {
        // Out of spare keycodes: reuse the one used longest ago. Its earlier key events
        // must reach the server before the key changes meaning.
        auto oldest = bound_.begin();
        for (auto it = bound_.begin(); it != bound_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        binding = std::move(oldest->second);
        bound_.erase(oldest);
        XSync(display, False);
    }
    if (!binding) {
        // A full map: borrow the highest keycode, as it is the least likely to be in use.
        binding = Binding{static_cast<KeyCode>(keymap.maxKeycode()),
                          keymap.keysyms(keymap.maxKeycode()), 0};
    }
    binding->lastUse = ++useCounter_;
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, binding->keycode, 2, syms, 1);
    const KeyCode keycode = binding->keycode;
    bound_.emplace(keysym, std::move(*binding));
    return keycode;
}

void X11Input::tap(Stroke stroke, Modifier extra) {
    Display* display = display_.get();
    std::vector<KeyCode> modifiers;
    if (extra == Modifier::control) {
        modifiers.push_back(XKeysymToKeycode(display, XK_Control_L));
    }
    if (stroke.modifier == Modifier::shift) {
        modifiers.push_back(XKeysymToKeycode(display, XK_Shift_L));
    }
    for (KeyCode modifier : modifiers) {
        if (modifier != 0) {
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        }
    }
    XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        if (*it != 0) {
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        }
    }
}

void X11Input::finishTyping() {
    Display* display = display_.get();
    XSync(display, False);
    // Drop the mapping notifications our own changes sent us; nobody reads them here.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    if (!bound_.empty()) {
        restoreTimer_.start();
    }
}

void X11Input::restoreKeymap() {
    restoreTimer_.stop();
    if (bound_.empty()) {
        return;
    }
    Display* display = display_.get();
    for (auto& [keysym, binding] : bound_) {
        int perKeycode = 0;
        const x11::XPtr<KeySym> current(
            XGetKeyboardMapping(display, binding.keycode, 1, &perKeycode));
        // Leave a key alone that someone else (a layout switch) has changed meanwhile.
        if (!current || perKeycode < 1 || current.get()[0] != keysym) {
            continue;
        }
        XChangeKeyboardMapping(display, binding.keycode, static_cast<int>(binding.original.size()),
                               binding.original.data(), 1);
    }
    bound_.clear();
    XSync(display, False);
}

bool X11Input::screenCaptureAllowed() {
    return true;
}

std::optional<QString> X11Input::unavailableReason() {
    return std::nullopt;
}

QCoro::Task<bool> X11Input::requestPermission() {
    co_return true;
}

}  // namespace quorva
