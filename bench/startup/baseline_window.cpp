// The baseline: an empty Qt Widgets window of the same size and title.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("quorva Support"));
    window.resize(460, 600);
    window.show();
    return QApplication::exec();
}
