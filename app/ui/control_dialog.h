// The consent dialog: asks whether the supporter may control the computer. It covers the
// whole window (the window is small and centred while it is open) and blocks the bar
// beneath it. "Don't allow" has the focus, so Enter or Escape pressed by accident never
// grants control; Escape closes without an answer, which counts as no. The focus stays on
// its two buttons: Tab and Shift+Tab go from one to the other, never to the bar beneath.
#pragma once

#include "strings/strings.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

#include <coroutine>
#include <memory>
#include <optional>

class QPushButton;

namespace quorva::detail {

class ControlDialog final : public QWidget {
    Q_OBJECT
public:
    /// Covers `parent` entirely until it answers; names `requester` as who asks (no line
    /// when it is empty).
    ControlDialog(const S& strings, const Theme& theme, const QString& requester, QWidget* parent);
    /// Closing the dialog unanswered (also by destroying it) answers none.
    ~ControlDialog() override;

    /// Awaitable answer: yes, no, or none when closed without a button.
    struct Answer {
        std::shared_ptr<struct AnswerState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) noexcept;
        std::optional<bool> await_resume() const noexcept;
    };
    /// Waits for the answer. Only one waiter at a time.
    Answer answer() const { return Answer{state_}; }

    /// Ends the dialog with `answer`; later calls do nothing.
    void finish(std::optional<bool> answer);

    QPushButton* allowButton() const { return allow_; }
    QPushButton* dontAllowButton() const { return dontAllow_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<struct AnswerState> state_;
    QPushButton* allow_ = nullptr;
    QPushButton* dontAllow_ = nullptr;
};

struct AnswerState {
    bool done = false;
    std::optional<bool> value;
    std::coroutine_handle<> waiter;
};

}  // namespace quorva::detail
