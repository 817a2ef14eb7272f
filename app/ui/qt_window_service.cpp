#include "ui/qt_window_service.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorva {

QtWindowService::QtWindowService(QWidget* window) : window_(window) {
    if (window_)
        window_->installEventFilter(this);
}

QtWindowService::~QtWindowService() {
    if (window_)
        window_->removeEventFilter(this);
}

QWidget& QtWindowService::window() {
    if (!window_)
        throw std::runtime_error("the main window is gone");
    return *window_;
}

QCoro::Task<> QtWindowService::ensureInitialized() {
    window();
    co_return;
}

QCoro::Task<> QtWindowService::waitUntilReadyToShow(WindowOptions options) {
    QWidget& w = window();
    if (!options.title.isEmpty())
        w.setWindowTitle(options.title);
    if (!options.minimumSize.isEmpty()) {
        minimumSize_ = options.minimumSize.toSize();
        w.setMinimumSize(minimumSize_);
    }
    if (!options.size.isEmpty())
        w.resize(options.size.toSize());
    if (options.placement == Placement::centered)
        moveTo(WindowAlignment::center);
    co_return;
}

QCoro::Task<> QtWindowService::show() {
    QWidget& w = window();
    if (w.isMinimized())
        w.showNormal();
    else
        w.show();
    co_return;
}

QCoro::Task<> QtWindowService::focus() {
    QWidget& w = window();
    w.raise();
    w.activateWindow();
    co_return;
}

void QtWindowService::addListener(WindowListener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void QtWindowService::removeListener(WindowListener* listener) {
    std::erase(listeners_, listener);
}

QCoro::Task<> QtWindowService::setPreventClose(bool on) {
    preventClose_ = on;
    co_return;
}

QCoro::Task<> QtWindowService::setAlwaysOnTop(bool on) {
    QWidget& w = window();
    // QWidget::setWindowFlag would re-create and hide the window; the flag is changed on
    // the native window instead, which updates the stacking in place.
    w.overrideWindowFlags(on ? w.windowFlags() | Qt::WindowStaysOnTopHint
                             : w.windowFlags() & ~Qt::WindowStaysOnTopHint);
    if (QWindow* handle = w.windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    co_return;
}

QCoro::Task<> QtWindowService::setSize(QSizeF size) {
    QWidget& w = window();
    // The minimum size limits what the person can drag the window to, not what the App
    // sets (the live bar is lower than it), as with the system's own windows.
    w.setMinimumSize(minimumSize_.boundedTo(size.toSize()));
    w.resize(size.toSize());
    co_return;
}

QCoro::Task<> QtWindowService::setAlignment(WindowAlignment alignment) {
    moveTo(alignment);
    co_return;
}

QCoro::Task<> QtWindowService::center() {
    moveTo(WindowAlignment::center);
    co_return;
}

QCoro::Task<QRectF> QtWindowService::getBounds() {
    co_return QRectF(window().frameGeometry());
}

QCoro::Task<> QtWindowService::destroy() {
    QWidget& w = window();
    destroying_ = true;
    // Closed on the next turn of the event loop: destroy is usually called while the
    // window is handling the close request, and Qt ignores a close nested in another.
    QTimer::singleShot(0, &w, [window = QPointer<QWidget>(&w)] {
        if (window)
            window->close();
    });
    co_return;
}

void QtWindowService::moveTo(WindowAlignment alignment) {
    QWidget& w = window();
    QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Before the first show the frame is not known yet; the client size stands in for it.
    const QSize frame = w.isVisible() ? w.frameGeometry().size() : w.size();
    if (alignment == WindowAlignment::topRight) {
        w.move(area.x() + area.width() - frame.width(), area.y());
    } else {
        w.move(area.x() + (area.width() - frame.width()) / 2,
               area.y() + (area.height() - frame.height()) / 2);
    }
}

bool QtWindowService::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && preventClose_ && !destroying_) {
        event->ignore();
        // A listener may remove itself while being told.
        const auto listeners = listeners_;
        for (WindowListener* listener : listeners)
            listener->onWindowClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorva
