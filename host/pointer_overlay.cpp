#include "pointer_overlay.h"

#include "overlay_platform.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>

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

PointerOverlay::PointerOverlay(Timing timing, FirstScreen firstScreen)
    : timing_(timing), firstScreen_(std::move(firstScreen)) {
    hideWork_.setSingleShot(true);
    QObject::connect(&hideWork_, &QTimer::timeout, [this] { startFade(); });
}

PointerOverlay::~PointerOverlay() {
    if (fade_)
        fade_->stop();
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
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->setFixedSize(dotSize, dotSize);
    window_->setWindowTitle(QStringLiteral("quorva pointer"));
    new DotView(window_.get());
    window_->winId();  // the native window, so the platform can set what Qt cannot
    prepareOverlayWindow(*window_);
}

void PointerOverlay::show(double normX, double normY) {
    const std::optional<QRect> frame = firstScreen_();
    if (!frame)
        return;
    if (!window_)
        createWindow();
    window_->move(windowOrigin(*frame, normX, normY));
    // A show during a fade wins: the fade is stopped before it can hide the window.
    if (fade_) {
        fade_->stop();
        fade_->deleteLater();
        fade_ = nullptr;
    }
    window_->setWindowOpacity(1.0);
    if (!window_->isVisible())
        window_->show();
    hideWork_.start(timing_.hideDelay);
}

void PointerOverlay::startFade() {
    if (!window_)
        return;
    auto* fade = new QPropertyAnimation(window_.get(), "windowOpacity", window_.get());
    fade->setDuration(static_cast<int>(timing_.fade.count()));
    fade->setStartValue(window_->windowOpacity());
    fade->setEndValue(0.0);
    fade_ = fade;
    QWidget* window = window_.get();
    QObject::connect(fade, &QPropertyAnimation::finished, window, [this, fade, window] {
        // Only the fade still current may hide; a show in between replaced it.
        if (fade_ == fade) {
            window->hide();
            fade_ = nullptr;
        }
        fade->deleteLater();
    });
    fade->start();
}

}  // namespace quorva::host
