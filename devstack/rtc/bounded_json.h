// JSON from outside the process, parsed with a bound on its nesting so that a hostile body
// cannot exhaust the stack.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace quorva::devstack {

/// Objects and arrays nested deeper than this are refused by parseBoundedJson.
inline constexpr int kMaxJsonDepth = 16;

/// Parses JSON that came from outside: nothing for malformed text or for nesting deeper
/// than `maxDepth`, which is refused while reading, before anything is built for it.
/// Objects are std::map-backed nlohmann::json, so a body of many keys costs n log n.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace quorva::devstack
