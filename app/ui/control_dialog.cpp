/*
 * Covers its parent with a dimmed backdrop and a card that asks whether the supporter may control
 * the computer, and hands the answer to a coroutine through Answer. The dialog and Answer share
 * one AnswerState: finish records the answer once and resumes the waiting coroutine, if there is
 * one. true means allow and false means refuse. An empty optional means Escape dismissed the
 * question or the dialog was destroyed before an answer.
 */
#include "ui/control_dialog.h"

#include "ui/view_parts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace quorva::detail {

// Already answered: the awaiting coroutine goes on without suspending.
bool ControlDialog::Answer::await_ready() const noexcept {
    return state->done;
}

// Only one waiter is kept; finish resumes it.
void ControlDialog::Answer::await_suspend(std::coroutine_handle<> waiter) noexcept {
    state->waiter = waiter;
}

std::optional<bool> ControlDialog::Answer::await_resume() const noexcept {
    return state->value;
}

ControlDialog::ControlDialog(const S& strings, const Theme& theme, const QString& requester,
                             QWidget* parent)
    : QWidget(parent), state_(std::make_shared<AnswerState>()) {
    setObjectName(u"controlDialog"_s);
    // No styled background, because the backdrop comes from paintEvent.
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* card = new QFrame(this);
    card->setObjectName(u"dialogCard"_s);
    card->setStyleSheet(u"QFrame#dialogCard { background: %1; border-radius: 16px; }"_s.arg(
        cssColor(theme.dialog)));
    card->setAccessibleName(strings.askTitle);
    outer->addStretch(1);
    outer->addWidget(card);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(0);
    auto* title = new QLabel(strings.askTitle, card);
    title->setObjectName(u"askTitle"_s);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(Theme::font(fonts::nunito, 18, 700));
    title->setStyleSheet(u"color: %1;"_s.arg(cssColor(theme.text)));
    title->setAccessibleName(strings.askTitle);
    column->addWidget(title);
    column->addSpacing(10);
    auto* body = makeText(strings.askBody, TextRole::smallBody, theme.muted, card);
    body->setObjectName(u"askBody"_s);
    column->addWidget(body);
    if (!requester.isEmpty()) {
        // The name comes from the room; makeText escapes it, so it never renders as markup.
        column->addSpacing(8);
        auto* who = makeText(strings.askWho + requester, TextRole::smallBody, theme.text, card);
        who->setObjectName(u"askWho"_s);
        column->addWidget(who);
    }
    column->addSpacing(20);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    dontAllow_ = makeOutlinedButton(
        strings.dontAllow, theme, 46, [this] { finish(false); }, card);
    dontAllow_->setObjectName(u"dontAllow"_s);
    allow_ = makeFilledButton(
        strings.allowControl, theme, brand::blue, 46, [this] { finish(true); }, card);
    allow_->setObjectName(u"allowControl"_s);
    buttons->addWidget(dontAllow_, 1);
    buttons->addWidget(allow_, 1);
    column->addLayout(buttons);

    for (QPushButton* button : {dontAllow_, allow_}) {
        button->setFocusPolicy(Qt::StrongFocus);
        button->installEventFilter(this);
    }
    setTabOrder(dontAllow_, allow_);

    // Covers the whole parent and, through the event filter, follows its resizes, so the backdrop
    // always hides what is behind it.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
    raise();
    show();
    dontAllow_->setFocus(Qt::OtherFocusReason);
}

// A dialog destroyed unanswered still resumes its waiter, with no answer; after a real answer this
// does nothing.
ControlDialog::~ControlDialog() {
    finish(std::nullopt);
}

void ControlDialog::finish(std::optional<bool> answer) {
    if (state_->done)
        return;
    state_->done = true;
    state_->value = answer;
    // The waiter is taken out before resuming, and resuming is the last step, because the resumed
    // coroutine may delete this dialog.
    if (auto waiter = std::exchange(state_->waiter, nullptr))
        waiter.resume();
}

void ControlDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            finish(std::nullopt);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter only ever means the button that has the focus, which starts as
            // "Don't allow"; anywhere else it refuses.
            finish(allow_->hasFocus() ? std::optional(true) : std::optional(false));
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// Tab and Shift+Tab stay inside the dialog and never move the focus to widgets behind it.
bool ControlDialog::focusNextPrevChild(bool /*next*/) {
    // With two buttons, forwards and backwards both lead to the other one.
    QPushButton* target = dontAllow_->hasFocus() ? allow_ : dontAllow_;
    target->setFocus(Qt::TabFocusReason);
    return true;
}

bool ControlDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    } else if ((watched == allow_ || watched == dontAllow_) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->key() == Qt::Key_Escape) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ControlDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at alpha 138 of 255, about 54% opaque, over the whole widget; the card is drawn on top
    // of it.
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

}  // namespace quorva::detail
