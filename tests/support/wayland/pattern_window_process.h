// The window with a known picture (pattern_window.cpp), full screen on the test session's
// only monitor for as long as this object lives.
#pragma once

#include <QProcess>

namespace quorva::test {

class PatternWindowProcess {
public:
    /// Returns once the window has drawn its first picture; shownSize() says how big.
    PatternWindowProcess();
    ~PatternWindowProcess();
    PatternWindowProcess(const PatternWindowProcess&) = delete;
    PatternWindowProcess& operator=(const PatternWindowProcess&) = delete;

    /// "1280x800" once shown; empty if the window never came up.
    QByteArray shownSize() const { return shownSize_; }

private:
    QProcess process_;
    QByteArray shownSize_;
};

}  // namespace quorva::test
