// e2e_target_window: the application the supporter works in during the end-to-end test.
// A window at a place given on the command line with one text field; it writes what
// reaches it as JSON lines on stdout: where each mouse button went down (screen pixels),
// the wheel, the field's text after every change, Enter in the field, and the system
// clipboard's text whenever it changes.
//   e2e_target_window <x> <y> <width> <height>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

void emitLine(const QJsonObject& line) {
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QJsonObject rectOf(const QWidget& widget) {
    const QPoint topLeft = widget.mapToGlobal(QPoint(0, 0));
    return {{"x", topLeft.x()},
            {"y", topLeft.y()},
            {"width", widget.width()},
            {"height", widget.height()}};
}

// Sees every press and wheel turn once, before a child widget takes it, and says when
// the window is first on the screen (its places are final then).
class InputRecorder : public QObject {
public:
    InputRecorder(QWidget& window, QWidget& field) : window_(window), field_(field) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !ready_ && window_.windowHandle()->isExposed()) {
            ready_ = true;
            emitLine({{"event", "ready"}, {"window", rectOf(window_)}, {"field", rectOf(field_)}});
        } else if (event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            const QPointF at = press->globalPosition();
            emitLine({{"event", "press"},
                      {"button", press->button() == Qt::RightButton ? "right" : "left"},
                      {"x", at.x()},
                      {"y", at.y()}});
        } else if (event->type() == QEvent::Wheel) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            emitLine({{"event", "wheel"},
                      {"dx", wheel->angleDelta().x()},
                      {"dy", wheel->angleDelta().y()}});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
    QWidget& field_;
    bool ready_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: e2e_target_window <x> <y> <width> <height>\n");
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("quorva e2e target"));
    window.setStyleSheet(QStringLiteral("background: #2e8b57;"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 24, 24, 24);
    auto* field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    field->setMinimumHeight(36);
    field->setStyleSheet(QStringLiteral("background: white; color: black; font-size: 16px;"));
    column->addWidget(field);
    column->addWidget(new QLabel(QStringLiteral("Scroll here"), &window), 1);
    window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());

    QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
        emitLine({{"event", "text"}, {"value", text}});
    });
    QObject::connect(field, &QLineEdit::returnPressed, [field] {
        emitLine({{"event", "enter"}, {"value", field->text()}});
    });
    QClipboard* clipboard = QApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard] {
        emitLine({{"event", "clipboard"}, {"text", clipboard->text()}});
    });

    InputRecorder recorder(window, *field);
    window.winId();  // creates the native window, so its events can be watched from the start
    window.windowHandle()->installEventFilter(&recorder);
    window.show();
    return QApplication::exec();
}
