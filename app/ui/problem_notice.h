// The notice that control was allowed but cannot work: the missing accessibility
// permission with a button to its settings page, or, under Wayland, why control is
// impossible in this session.
#pragma once

#include "ui/view_context.h"

#include <QWidget>

namespace quorva::detail {

class Problem final : public QWidget {
    Q_OBJECT
public:
    /// `problem` is the session's controlProblem ("accessibility_off" or "wayland").
    Problem(const ViewContext& context, const QString& problem, QWidget* parent = nullptr);
};

}  // namespace quorva::detail
