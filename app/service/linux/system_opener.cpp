#include "system_opener.h"

namespace quorva::detail {

// The freedesktop.org opener, which hands the URL to the desktop's preferred browser.
QString systemOpenerProgram() {
    return QStringLiteral("xdg-open");
}

}  // namespace quorva::detail
