// The word mark: "quorva" in Fugaz One and "SUPPORT" in the brand blue.
#pragma once

#include "ui/theme.h"

#include <QWidget>

namespace quorva::detail {

class Logo final : public QWidget {
    Q_OBJECT
public:
    explicit Logo(const Theme& theme, QWidget* parent = nullptr);
};

}  // namespace quorva::detail
