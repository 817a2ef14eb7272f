// quorva-support: the program the person launches.
#include "main_window.h"
#include "plugins/media_elements.h"
#include "quorva/build_config.h"
#include "strings/strings.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Tells the person, in the system language, which media plug-ins are missing, then ends
// the program: without them no session can start.
void refuseToRun(const QStringList& missing) {
    const QString text =
        quorva::S::current().mediaMissing + QLatin1Char('\n') + missing.join(QLatin1Char('\n'));
    std::fprintf(stderr, "quorva-support: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox::critical(nullptr, QStringLiteral("quorva Support"), text);
    QApplication::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorva-support %s\n", quorva::currentVersion);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorva Support"));
    QApplication::setOrganizationName(QStringLiteral("quorva"));
    // Docks and task switchers match the window to the installed desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quorva-support"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorva-support")));
    // Closing the main window, the last one, ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    quorva::host::MainWindow window;
    window.awake();

    // The media plug-ins are loaded by name during a session, so they are looked for now,
    // beside the window: a first start scans every plug-in, which can take seconds.
    // The thread ends before `app` is destroyed.
    const std::jthread mediaCheck([&app] {
        QStringList missing = quorva::host::missingMediaElements();
        if (!missing.isEmpty()) {
            QMetaObject::invokeMethod(
                &app, [missing = std::move(missing)] { refuseToRun(missing); },
                Qt::QueuedConnection);
        }
    });
    return QApplication::exec();
}
