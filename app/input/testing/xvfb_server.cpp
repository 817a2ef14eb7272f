#include "input/testing/xvfb_server.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorva::test {
namespace {

constexpr int readyTimeoutMs = 20'000;

// Xvfb writes its display number and a newline to `fd` once it accepts clients.
std::string readDisplayNumber(int fd) {
    std::string number;
    pollfd ready{fd, POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, readyTimeoutMs) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    return number;
}

}  // namespace

XvfbServer::XvfbServer(int widthPx, int heightPx) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("Xvfb: pipe failed");
    }
    // Everything the child needs is made before fork(): another thread may hold the
    // allocator's lock at that moment.
    const std::string screen = std::to_string(widthPx) + "x" + std::to_string(heightPx) + "x24";
    const std::string displayFd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("Xvfb: fork failed");
    }
    if (pid_ == 0) {
        // The server goes with the test process, even when that one crashes, and never
        // holds the test runner's output pipes open. -noreset keeps it (and its keyboard
        // map) as it is when the last client goes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb inherits
        ::execlp("Xvfb", "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(),
                 "-nolisten", "tcp", "+extension", "XTEST", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    const std::string number = readDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    displayName_ = QByteArray(":") + QByteArray::fromStdString(number);
}

XvfbServer::~XvfbServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

void XvfbServer::makeDefaultDisplay() const {
    ::setenv("DISPLAY", displayName_.constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace quorva::test
