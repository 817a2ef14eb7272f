// The system command that opens a URL in the user's browser.
#pragma once

#include <QString>

namespace quorva::detail {

/// The program name, run with the URL as its one argument.
QString systemOpenerProgram();

}  // namespace quorva::detail
