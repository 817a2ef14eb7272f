// A private X server for one test process: Xvfb on a display number it picks itself.
// Start it before the QApplication; it sets DISPLAY and the xcb platform.
#pragma once

#include <QString>

#include <sys/types.h>

namespace quorva::testing {

class Xvfb {
public:
    /// Starts Xvfb with one 1280 x 800 screen. Throws std::runtime_error on failure.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const QString& display() const { return display_; }

private:
    pid_t pid_ = -1;
    QString display_;
};

}  // namespace quorva::testing
