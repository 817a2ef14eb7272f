/*
 * Implements the test window. The constructor opens its own display connection, creates a window
 * that selects key, button, motion and structure events, maps it, waits up to 10 s for MapNotify,
 * takes the focus and drains the queue. The other methods use that connection: takeEvents syncs
 * before reading, pointer and keysDown ask the server directly, keyboardMap reads the whole core
 * map, and typedText turns key presses back into text. The destructor destroys the window, and
 * after that the unique_ptr's Closer closes the display.
 */
#include "x11_test_window.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>

namespace quorva::test {

X11TestWindow::X11TestWindow(const QByteArray& displayName, const QRect& area)
    : display_(XOpenDisplay(displayName.constData())) {
    if (!display_) {
        throw std::runtime_error("cannot open the test display");
    }
    Display* display = display_.get();
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), area.x(), area.y(),
                                  static_cast<unsigned>(area.width()),
                                  static_cast<unsigned>(area.height()), 0, 0, 0);
    XSelectInput(display, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | StructureNotifyMask);
    XMapWindow(display, window_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool mapped = false;
    while (!mapped) {
        // Xlib's own queue is checked first. Only when it is empty is the socket polled, in 100 ms
        // slices, so the deadline is checked between them.
        if (XPending(display) == 0) {
            pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the test window was not mapped");
            }
            poll(&descriptor, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Any event before MapNotify is read and dropped.
        mapped = event.type == MapNotify;
    }
    // The focus lets key events reach this window. XSync makes the server apply the focus before
    // the call returns, and takeEvents then drops what mapping the window left in the queue.
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    XSync(display, False);
    takeEvents();
}

X11TestWindow::~X11TestWindow() {
    XDestroyWindow(display_.get(), window_);
}

std::vector<XEvent> X11TestWindow::takeEvents() {
    Display* display = display_.get();
    // The XSync round trip makes sure the events from requests the server handled before it are
    // already queued here.
    XSync(display, False);
    std::vector<XEvent> events;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // Updates Xlib's cached keymap, so later lookups see rebound keys; mapping events
        // themselves are not returned.
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        events.push_back(event);
    }
    return events;
}

std::pair<int, int> X11TestWindow::pointer() const {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &rootX, &rootY,
                  &windowX, &windowY, &mask);
    return {rootX, rootY};
}

std::vector<int> X11TestWindow::keysDown() const {
    // XQueryKeymap fills 256 bits, one per keycode, with the low bit first in each byte: keycode
    // 10 is bit 2 of byte 1.
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    std::vector<int> down;
    for (int keycode = 0; keycode < 256; ++keycode) {
        if ((keys[keycode / 8] >> (keycode % 8)) & 1) {
            down.push_back(keycode);
        }
    }
    return down;
}

std::vector<KeySym> X11TestWindow::keyboardMap() const {
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display_.get(), &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* syms = XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(minKeycode),
                                       maxKeycode - minKeycode + 1, &perKeycode);
    // A flat array with perKeycode keysyms for each keycode from min to max, compared whole by the
    // tests.
    std::vector<KeySym> map(syms, syms + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(syms);
    return map;
}

QString X11TestWindow::typedText(std::vector<XEvent>& events) {
    QString text;
    for (XEvent& event : events) {
        if (event.type != KeyPress) {
            continue;
        }
        char buffer[16];
        KeySym keysym = NoSymbol;
        // XLookupString applies the event's modifiers, such as Shift and Caps Lock, when it picks
        // the keysym; the buffer is not used.
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        if (keysym == XK_Return) {
            text += u'\n';
        } else if (keysym == XK_Tab) {
            text += u'\t';
        } else if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
            text += QChar(static_cast<char16_t>(keysym));
        } else if ((keysym & 0xff000000) == 0x01000000) {
            const char32_t codePoint = static_cast<char32_t>(keysym - 0x01000000);
            text += QString::fromUcs4(&codePoint, 1);
        } else if (!IsModifierKey(keysym)) {
            text += QStringLiteral("<%1>").arg(keysym, 0, 16);
        }
    }
    return text;
}

}  // namespace quorva::test
