// The live bar, shown while a session is live: a coloured status line that says what the
// supporter can do now and whether the microphone is on, the code to read out while
// waiting or the notices while the supporter is connected, and the buttons that withdraw
// control and end the session.
#pragma once

#include "ui/view_context.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace quorva::detail {

/// A code of exactly six characters as "K7Q 2ZP"; any other code unchanged; none as "".
QString displayCode(const std::optional<QString>& code);

/// The window height for the bar: 300 while waiting; otherwise 168, plus 56 for each
/// notice (control problem, file request, saved files), plus 24 with a control problem.
double barHeight(const SupportSession& session);

class LiveBar final : public QWidget {
    Q_OBJECT
public:
    explicit LiveBar(const ViewContext& context, QWidget* parent = nullptr);
};

}  // namespace quorva::detail
