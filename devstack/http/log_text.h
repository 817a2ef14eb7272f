// Text that clients chose, made safe to write into the server's log.
#pragma once

#include <QString>

#include <string_view>

namespace quorva::devstack {

/// Client-chosen text as it may appear in the log: at most 200 characters (a cut is
/// marked with "…"), control characters and line breaks escaped, so that a client can
/// neither flood the log nor forge lines in it.
QString loggable(QStringView text);
QString loggable(std::string_view utf8);

}  // namespace quorva::devstack
