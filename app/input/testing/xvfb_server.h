// A private X server for tests and benchmarks: Xvfb on a free display number, 1280x800
// unless told otherwise, stopped when the object goes. Needs a QCoreApplication.
#pragma once

#include <QByteArray>
#include <QProcess>

namespace quorva::testing {

class XvfbServer {
public:
    /// Starts Xvfb and waits until it accepts connections. Throws std::runtime_error.
    XvfbServer(int widthPx = 1280, int heightPx = 800);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// ":<number>", for XOpenDisplay or $DISPLAY.
    QByteArray displayName() const { return displayName_; }
    /// The server's process id (benchmarks read its CPU time).
    qint64 processId() const { return process_.processId(); }

private:
    QProcess process_;
    QByteArray displayName_;
};

}  // namespace quorva::testing
