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

void paintDot(QPainter& painter, const QRectF& area) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath oval;
    oval.addEllipse(area.adjusted(3, 3, -3, -3));
    painter.fillPath(oval, QColor::fromRgbF(1.0f, 0.769f, 0.0f, 0.85f));
    QPen outline(QColor::fromRgbF(0.106f, 0.106f, 0.106f, 1.0f));
    outline.setWidthF(1.5);
    painter.strokePath(oval, outline);
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintDot(painter, QRectF(rect()));
}

PointerOverlay::PointerOverlay(Timing timing, FirstScreen firstScreen,
                               std::shared_ptr<TimeSource> time)
    : timing_(timing), firstScreen_(std::move(firstScreen)), time_(std::move(time)) {}

// The timers go before the dot they change.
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
    const std::optional<QRect> frame =
        sharedScreen.isEmpty() ? firstScreen_() : std::optional(logicalScreenFrame(sharedScreen));
    if (!frame)
        return;
    // A show during a fade wins: the fade is stopped before it can hide the dot.
    fade_.reset();
    if (!placeDot(windowOrigin(*frame, normX, normY), *frame))
        return;
    hideDelay_ = time_->singleShot(timing_.hideDelay, [this] { startFade(); });
}

bool PointerOverlay::placeDot(QPoint origin, const QRect& screen) {
    // A Wayland client cannot place its own window, let alone above the others and
    // click-through: the compositor draws the dot where it offers a layer for it; where it
    // does not, the supporter sees the pointer drawn into the shared screen instead.
    // (Through Xwayland, the X11 window below works as on X11.)
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        if (!std::exchange(surfaceAsked_, true)) {
            surface_ = createDotSurface(dotSize);
            if (!surface_)
                qInfo("quorva: no pointer dot: the Wayland compositor offers no overlay layer");
        }
        if (!surface_)
            return false;
        surface_->show(origin, screen);
        return true;
    }
    if (!window_)
        createWindow();
    window_->move(origin);
    window_->setWindowOpacity(1.0);
    if (!window_->isVisible()) {
        window_->show();
        orderOverlayFront(*window_);
    }
    return true;
}

void PointerOverlay::setDotOpacity(double opacity) {
    if (surface_)
        surface_->setOpacity(opacity);
    else if (window_)
        window_->setWindowOpacity(opacity);
}

void PointerOverlay::hideDot() {
    if (surface_)
        surface_->hide();
    else if (window_)
        window_->hide();
}

void PointerOverlay::startFade() {
    hideDelay_.reset();
    if (!window_ && !surface_)
        return;
    fadeStart_ = time_->now();
    fade_ = time_->periodic(fadeStepInterval, [this] { fadeStep(); });
}

void PointerOverlay::fadeStep() {
    const auto elapsed = time_->now() - fadeStart_;
    if (elapsed >= timing_.fade) {
        fade_.reset();  // allowed inside its own tick
        setDotOpacity(0.0);
        hideDot();
        return;
    }
    const double left = 1.0 - static_cast<double>(elapsed.count()) /
                                  static_cast<double>(std::max<qint64>(timing_.fade.count(), 1));
    setDotOpacity(std::clamp(left, 0.0, 1.0));
}

}  // namespace quorva::host
