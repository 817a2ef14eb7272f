/*
 * Names the macOS open command as the program for opening URLs.
 */
#include "system_opener.h"

namespace quorva::detail {

QString systemOpenerProgram() {
    return QStringLiteral("open");
}

}  // namespace quorva::detail
