// The start screen, shown while no session is live: the word mark, the headline, the
// introduction or how the last session ended, the update notice, why the last start
// failed, and the button that starts sharing.
#pragma once

#include "ui/view_context.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace quorva::detail {

class Home final : public QWidget {
    Q_OBJECT
public:
    /// `newVersion` is the newer version the update check reported, if any.
    Home(const ViewContext& context, const std::optional<QString>& newVersion,
         QWidget* parent = nullptr);
};

}  // namespace quorva::detail
