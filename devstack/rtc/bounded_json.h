// JSON from outside the process, parsed with a bound on its nesting so that a hostile body
// cannot exhaust the stack: the protocol library's reader at the server's depth.
#pragma once

#include "quorva_bounded_json.h"

#include <optional>
#include <string_view>

namespace quorva::devstack {

/// Objects and arrays nested deeper than this are refused by parseBoundedJson.
inline constexpr int maxJsonDepth = 16;

/// Parses JSON that came from outside: nothing for malformed text or for nesting deeper
/// than `maxDepth` (see protocol::parseBoundedJson).
inline std::optional<nlohmann::json> parseBoundedJson(std::string_view text,
                                                      int maxDepth = maxJsonDepth) {
    return protocol::parseBoundedJson(text, maxDepth);
}

}  // namespace quorva::devstack
