#include "ui/home_screen.h"

#include "platform/qt/screen_frame.h"
#include "ui/control_dialog.h"
#include "ui/home_view.h"
#include "ui/live_bar.h"
#include "ui/view_context.h"
#include "ui/window_sizes.h"

#include "platform/detach.h"

#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace quorva {

namespace {

bool isLive(Phase phase) {
    return phase == Phase::waiting || phase == Phase::active;
}

// The window's frame as fractions of the shared screen at `shared` on the desktop, or of
// the screen that shows `view` when none is named. Parameters are taken by value: the task
// may outlive its caller.
QCoro::Task<std::optional<NormalizedRect>> ownWindowOf(QPointer<QWidget> view,
                                                       std::shared_ptr<WindowService> windows,
                                                       QRect shared) {
    if (!view)
        throw std::runtime_error("the screen is gone");
    QRectF frame;
    if (!shared.isEmpty()) {
        frame = logicalScreenFrame(shared);
    } else if (const QScreen* screen = view->screen()) {
        // Logical points: the physical size divided by the pixel ratio, like the bounds.
        frame = screen->geometry();
    }
    if (frame.width() <= 0 || frame.height() <= 0)
        co_return std::nullopt;
    const QRectF bounds = co_await windows->getBounds();
    const double w = frame.width();
    const double h = frame.height();
    co_return NormalizedRect{(bounds.left() - frame.left()) / w, (bounds.top() - frame.top()) / h,
                             (bounds.right() - frame.left()) / w,
                             (bounds.bottom() - frame.top()) / h};
}

}  // namespace

HomeScreen::HomeScreen(const S& strings, const Theme& theme, HomeScreenServices services,
                       QWidget* parent)
    : QWidget(parent), strings_(strings), theme_(theme), services_(std::move(services)) {
    setObjectName(u"homeScreen"_s);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 20, 20, 20);

    services_.windows->addListener(this);
    services_.windows->setPreventClose(true);
    session_ =
        services_.createSession([view = QPointer<QWidget>(this), windows = services_.windows](
                                    QRect shared) { return ownWindowOf(view, windows, shared); });
    connect(session_.get(), &SupportSession::changed, this, &HomeScreen::onChanged);

    if (services_.newerVersion) {
        QCoro::connect(services_.newerVersion(), this,
                       [this](const std::optional<QString>& version) {
                           if (!version)
                               return;
                           newVersion_ = version;
                           requestRebuild();
                       });
    }
    rebuild();
}

HomeScreen::~HomeScreen() {
    services_.windows->removeListener(this);
    if (session_)
        disconnect(session_.get(), nullptr, this, nullptr);
    // The dialog answers none at once, inside this destructor, where a QPointer to the
    // screen is still set: its waiter tells by dialog_, cleared first, that the screen is
    // going, and stops.
    delete std::exchange(dialog_, nullptr).data();
}

void HomeScreen::setTheme(const Theme& theme) {
    theme_ = theme;
    rebuild();
}

void HomeScreen::onChanged() {
    // Each notification starts a run that nobody waits for; runs interleave at their
    // waits. A failing window operation ends its run.
    detach(changed(), "window change");
}

double HomeScreen::barHeight() const {
    return detail::barHeight(*session_);
}

QCoro::Task<> HomeScreen::changed() {
    // Every field a run tests is updated before its first wait, so a run that starts while
    // another waits does not repeat that run's window changes.
    const QPointer<HomeScreen> self(this);
    const std::shared_ptr<WindowService> windows = services_.windows;
    // The question is gone (the session ended, or the one who asked left): so is the
    // dialog. Its run below goes on as for a dialog closed without an answer.
    if (askingScope_ && dialog_ && !session_->controlRequest())
        dialog_->finish(std::nullopt);
    requestRebuild();
    const Phase phase = session_->phase();
    const bool live = isLive(phase);
    const bool wasLive = isLive(lastPhase_);
    lastPhase_ = phase;

    if (live && !askingScope_) {
        const double h = barHeight();
        if (!wasLive || lastBarHeight_ != h) {
            lastBarHeight_ = h;
            co_await windows->setAlwaysOnTop(true);
            co_await windows->setSize(QSizeF(windowSizes::barWidth, h));
            if (!wasLive)
                co_await windows->setAlignment(WindowAlignment::topRight);
        }
    } else if (wasLive && !askingScope_) {
        lastBarHeight_.reset();
        co_await windows->setAlwaysOnTop(false);
        co_await windows->setSize(windowSizes::home);
        co_await windows->center();
    }
    if (!self)
        co_return;

    const std::optional<QString> request = session_->controlRequest();
    if (!request || askingScope_)
        co_return;
    askingScope_ = request;
    co_await windows->setSize(windowSizes::consent);
    co_await windows->setAlignment(WindowAlignment::center);
    co_await windows->show();
    co_await windows->focus();
    if (!self)
        co_return;

    const std::optional<QString> stillAsked = session_->controlRequest();
    QPointer<detail::ControlDialog> dialog;
    if (stillAsked)
        dialog = new detail::ControlDialog(
            strings_, theme_, session_->controlRequesterName().value_or(QString()), this);
    dialog_ = dialog;
    const std::optional<bool> answer = dialog ? co_await dialog->answer() : std::optional<bool>();
    if (!self || dialog_ != dialog)
        co_return;  // the screen is gone or going
    askingScope_.reset();
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }
    co_await session_->answerControl(answer.value_or(false));
    if (!self)
        co_return;
    if (isLive(session_->phase())) {
        const double h = barHeight();
        lastBarHeight_ = h;
        co_await windows->setSize(QSizeF(windowSizes::barWidth, h));
        co_await windows->setAlignment(WindowAlignment::topRight);
    } else {
        // The session ended while the question was open: back to the start screen.
        lastBarHeight_.reset();
        co_await windows->setAlwaysOnTop(false);
        co_await windows->setSize(QSizeF(460, 600));
        co_await windows->center();
    }
}

void HomeScreen::onWindowClose() {
    detach(
        [](QPointer<HomeScreen> self, std::shared_ptr<WindowService> windows) -> QCoro::Task<> {
            if (self && isLive(self->session_->phase()))
                co_await self->session_->end();
            co_await windows->destroy();
        }(this, services_.windows),
        "closing the window");
}

void HomeScreen::requestRebuild() {
    // Rebuilt on the next turn of the event loop: a notification may come from inside a
    // button's handler of the view that the rebuild replaces.
    if (rebuildPending_)
        return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildPending_ = false;
        rebuild();
    });
}

void HomeScreen::rebuild() {
    if (content_) {
        content_->hide();
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    const detail::ViewContext context{strings_,
                                      theme_,
                                      *session_,
                                      services_.openUrl,
                                      services_.latestDownload,
                                      services_.settingsUrl};
    QWidget* view = nullptr;
    if (isLive(session_->phase()))
        view = new detail::LiveBar(context, this);
    else
        view = new detail::Home(context, newVersion_, this);
    content_ = view;
    layout_->addWidget(view);
    if (dialog_)
        dialog_->raise();
}

}  // namespace quorva
