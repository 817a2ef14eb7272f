#include "pattern_window_process.h"

namespace quorva::test {

PatternWindowProcess::PatternWindowProcess() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(QUORVA_PATTERN_WINDOW), {});
    // Generous: the first picture waits for the compositor on a loaded machine.
    while (!process_.canReadLine() && process_.waitForReadyRead(120'000)) {
    }
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("shown ")) {
        shownSize_ = line.mid(6);
    }
}

PatternWindowProcess::~PatternWindowProcess() {
    process_.kill();
    process_.waitForFinished();
}

}  // namespace quorva::test
