// quorva-support: the program the person launches.
#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorva Support"));
    QApplication::setOrganizationName(QStringLiteral("quorva"));
    // Closing the main window, the last one, ends the program.
    QApplication::setQuitOnLastWindowClosed(true);
    quorva::host::MainWindow window;
    window.awake();
    return QApplication::exec();
}
