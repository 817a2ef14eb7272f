// A full-screen Wayland window with a known picture for capture tests: four quadrants (red,
// green / blue, white) and, in the top-left corner, a small square that changes colour ten
// times a second, so the compositor, which sends frames only on change, keeps sending.
// Prints "shown" once the first picture is drawn.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>

namespace {

class PatternWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int w = width();
        const int h = height();
        painter.fillRect(0, 0, w / 2, h / 2, Qt::red);
        painter.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
        painter.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
        painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::white);
        painter.fillRect(0, 0, 24, 24, (tick_ % 2) != 0 ? Qt::black : Qt::yellow);
        if (!announced_ && w > 0) {
            announced_ = true;
            std::printf("shown %dx%d\n", w, h);
            std::fflush(stdout);
        }
    }

public:
    void step() {
        ++tick_;
        update(QRect(0, 0, 24, 24));
    }

private:
    int tick_ = 0;
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    PatternWindow window;
    window.showFullScreen();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &window, &PatternWindow::step);
    timer.start(100);
    return app.exec();
}
