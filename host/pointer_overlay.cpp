#include "pointer_overlay.h"

#include "overlay_platform.h"
#include "platform/qt/screen_frame.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <utility>

#include <cmath>

namespace quorva::host {

DotView::DotView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, PointerOverlay::dotSize, PointerOverlay::dotSize);
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath oval;
    oval.addEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    painter.fillPath(oval, QColor::fromRgbF(1.0f, 0.769f, 0.0f, 0.85f));
    QPen outline(QColor::fromRgbF(0.106f, 0.106f, 0.106f, 1.0f));
    outline.setWidthF(1.5);
    painter.strokePath(oval, outline);
}

PointerOverlay::PointerOverlay(Timing timing, FirstScreen firstScreen,
                               std::shared_ptr<TimeSource> time)
    : timing_(timing), firstScreen_(std::move(firstScreen)), time_(std::move(time)) {}

// The timers go before the window they change.
PointerOverlay::~PointerOverlay() {
    fade_.reset();
    hideDelay_.reset();
}

std::optional<QRect> PointerOverlay::systemFirstScreen() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first()->geometry();
}

QPoint PointerOverlay::windowOrigin(const QRect& frame, double normX, double normY) {
    const double half = dotSize / 2.0;
    return QPoint(static_cast<int>(std::lround(frame.x() + normX * frame.width() - half)),
                  static_cast<int>(std::lround(frame.y() + normY * frame.height() - half)));
}

void PointerOverlay::createWindow() {
    window_ = std::make_unique<QWidget>(
        nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                     Qt::NoDropShadowWindowHint | overlayPlatformFlags());
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    // A tool window would otherwise hide while the application is inactive (macOS), which is
    // exactly when the supporter points.
    window_->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->setFixedSize(dotSize, dotSize);
    window_->setWindowTitle(QStringLiteral("quorva pointer"));
    new DotView(window_.get());
    window_->winId();  // the native window, so the platform can set what Qt cannot
    prepareOverlayWindow(*window_);
}

void PointerOverlay::show(double normX, double normY, const QRect& sharedScreen) {
    // A Wayland client cannot place its own window, let alone above the others and
    // click-through: there is no dot, and the supporter sees the pointer drawn into the
    // shared screen instead. (Through Xwayland, the X11 window below works as on X11.)
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        static bool noted = false;
        if (!std::exchange(noted, true))
            qInfo("quorva: no pointer dot on a Wayland display");
        return;
    }
    const std::optional<QRect> frame =
        sharedScreen.isEmpty() ? firstScreen_() : std::optional(logicalScreenFrame(sharedScreen));
    if (!frame)
        return;
    if (!window_)
        createWindow();
    window_->move(windowOrigin(*frame, normX, normY));
    // A show during a fade wins: the fade is stopped before it can hide the window.
    fade_.reset();
    window_->setWindowOpacity(1.0);
    if (!window_->isVisible()) {
        window_->show();
        orderOverlayFront(*window_);
    }
    hideDelay_ = time_->singleShot(timing_.hideDelay, [this] { startFade(); });
}

void PointerOverlay::startFade() {
    hideDelay_.reset();
    if (!window_)
        return;
    fadeStart_ = time_->now();
    fade_ = time_->periodic(fadeStepInterval, [this] { fadeStep(); });
}

void PointerOverlay::fadeStep() {
    const auto elapsed = time_->now() - fadeStart_;
    if (elapsed >= timing_.fade) {
        fade_.reset();  // allowed inside its own tick
        window_->setWindowOpacity(0.0);
        window_->hide();
        return;
    }
    const double left = 1.0 - static_cast<double>(elapsed.count()) /
                                  static_cast<double>(std::max<qint64>(timing_.fade.count(), 1));
    window_->setWindowOpacity(std::clamp(left, 0.0, 1.0));
}

}  // namespace quorva::host
