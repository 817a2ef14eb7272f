// A private X server for tests and benchmarks: Xvfb on a display number it picks itself,
// 1280x800 unless told otherwise, stopped when the object goes. Needs no Qt application,
// so a test can start it before creating one.
#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace quorva::test {

class XvfbServer {
public:
    /// Starts Xvfb and waits until it accepts connections. Throws std::runtime_error.
    explicit XvfbServer(int widthPx = 1280, int heightPx = 800);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// ":<number>", for XOpenDisplay or $DISPLAY.
    QByteArray displayName() const { return displayName_; }
    /// The server's process id (benchmarks read its CPU time).
    qint64 processId() const { return pid_; }
    /// Makes this server the process's display: DISPLAY set, Qt on xcb, Wayland unset.
    /// Call before the QGuiApplication exists.
    void makeDefaultDisplay() const;

private:
    pid_t pid_ = -1;
    QByteArray displayName_;
};

}  // namespace quorva::test
