// JSON text from outside the process, read with a bound on its nesting so that a hostile
// body cannot exhaust the stack. The support service's client and the development stack
// read their HTTP bodies and signalling payloads through it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace quorva::protocol {

/// Parses one JSON text: nothing for malformed text or for objects and arrays nested deeper
/// than `maxDepth` (the outermost one is level 1), which are refused while reading, before
/// anything is built for them. Objects are std::map-backed, so a body of many keys costs
/// n log n.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth);

}  // namespace quorva::protocol
