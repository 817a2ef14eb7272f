/*
 * Turns SIGINT and SIGTERM into a call to QCoreApplication::quit on the Qt event loop. The signal
 * handler writes one byte into one end of a Unix socket pair, and a socket notifier on the other
 * end reads that byte and quits. The destructor restores the default handlers before it closes the
 * descriptors.
 */
#include "quit_on_signal.h"

#include <QCoreApplication>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace quorva::devstack {

namespace {
// The handler cannot reach the object, so it writes through this shared descriptor; it is -1 while
// no instance is set up.
int writeEnd = -1;

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here.
    [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
}
}  // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    // If the pair cannot be created, no notifier or handler is installed and both signals keep
    // their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
        return;
    }
    writeEnd = fds_[0];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(fds_[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    // Cleared only after the default handlers are back, so onSignal is no longer called with a
    // descriptor that is about to close.
    writeEnd = -1;
    for (int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

}  // namespace quorva::devstack
