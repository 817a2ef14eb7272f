// A full-screen Wayland window that prints the input it receives, one line per event, for
// input tests: "press left 320 600", "release right 10 20", "wheel 0 -120",
// "key <Qt key in hex> <modifiers in hex> <text>". Prints "shown WxH" once drawn.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QWheelEvent>

#include <cstdio>

namespace {

class EventWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan);
        if (!announced_ && width() > 0) {
            announced_ = true;
            say(QStringLiteral("shown %1x%2").arg(width()).arg(height()));
        }
    }
    void mousePressEvent(QMouseEvent* event) override { mouse("press", event); }
    void mouseReleaseEvent(QMouseEvent* event) override { mouse("release", event); }
    void wheelEvent(QWheelEvent* event) override {
        say(QStringLiteral("wheel %1 %2")
                .arg(event->angleDelta().x())
                .arg(event->angleDelta().y()));
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Modifier keys alone are left out: what matters is what they modify.
        if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control) {
            return;
        }
        say(QStringLiteral("key %1 %2 %3")
                .arg(event->key(), 0, 16)
                .arg(static_cast<int>(event->modifiers() & ~Qt::KeypadModifier), 0, 16)
                .arg(event->text()));
    }

private:
    static void say(const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
    void mouse(const char* what, QMouseEvent* event) {
        const QPoint at = event->position().toPoint();
        say(QStringLiteral("%1 %2 %3 %4")
                .arg(QLatin1String(what), event->button() == Qt::LeftButton
                                              ? QStringLiteral("left")
                                              : QStringLiteral("right"))
                .arg(at.x())
                .arg(at.y()));
    }

    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    EventWindow window;
    window.showFullScreen();
    return app.exec();
}
