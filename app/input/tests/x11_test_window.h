// A plain X client window covering the test screen (or the area given): it has the
// keyboard focus and reads the pointer, button and key events that reach it.
#pragma once

#include <QRect>
#include <QString>

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace quorva::test {

class X11TestWindow {
public:
    explicit X11TestWindow(const QByteArray& displayName, const QRect& area = {0, 0, 1280, 800});
    ~X11TestWindow();

    Display* display() const { return display_.get(); }

    /// Every event the server has sent so far: after a round trip, the events caused by
    /// requests another client already had processed are all in.
    std::vector<XEvent> takeEvents();
    /// The pointer's position on the root window.
    std::pair<int, int> pointer() const;
    /// Keys that are down right now.
    std::vector<int> keysDown() const;
    /// The whole core keyboard map.
    std::vector<KeySym> keyboardMap() const;

    /// The characters that the key presses among `events` type, translated like a simple
    /// client does at the moment it reads them.
    static QString typedText(std::vector<XEvent>& events);

private:
    struct Closer {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Closer> display_;
    Window window_ = 0;
};

}  // namespace quorva::test
