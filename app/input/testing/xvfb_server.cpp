#include "input/testing/xvfb_server.h"

#include <QDeadlineTimer>

#include <stdexcept>

#include <sys/prctl.h>
#include <csignal>

namespace quorva::testing {

XvfbServer::XvfbServer(int widthPx, int heightPx) {
    // -displayfd makes the server pick a free display number and print it when it is ready;
    // -noreset keeps it (and its keyboard map) as it is when the last client goes.
    // The server goes with the test process, even when that one crashes.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(widthPx).arg(heightPx),
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("Xvfb did not start");
    }
    QByteArray output;
    const QDeadlineTimer deadline(20000);
    while (!output.contains('\n')) {
        if (deadline.hasExpired() || !process_.waitForReadyRead(deadline.remainingTime())) {
            throw std::runtime_error("Xvfb did not report its display");
        }
        output += process_.readAllStandardOutput();
    }
    displayName_ = ":" + output.trimmed();
}

XvfbServer::~XvfbServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace quorva::testing
