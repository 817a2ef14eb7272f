// The control-message protocol between quorva Support and the supporter's console.
//
// Every control message is one JSON object carried as the payload of one reliable data
// packet on the room topic "qs.control". This library builds, encodes, decodes and
// validates those messages and answers which granted control a message type needs.
// It does no input or output; its only state is the message catalogue (a constant table)
// and the operating system's secure random source behind message ids. All functions are
// thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace quorva::protocol {

/// A JSON value that keeps object keys in insertion order and integers apart from fractions.
using Json = nlohmann::ordered_json;

/// The result of decoding a packet that passed every check.
struct ParsedOk {
    Json msg;  ///< the whole message, envelope included, as read
    /// The message type ("t"); always a string in a ParsedOk made by decodeMessage.
    /// Empty when `msg` has no string "t" (only possible for a hand-made ParsedOk).
    std::string t() const;
    /// The message id ("id"); always a non-empty string in a ParsedOk made by decodeMessage.
    /// Empty when `msg` has no string "id" (only possible for a hand-made ParsedOk).
    std::string id() const;
};

/// The result of decoding a packet that failed a check: `error` names the first defect.
struct ParsedError {
    std::string error;
};

using Parsed = std::variant<ParsedOk, ParsedError>;

/// Raised by encodeMessage when a value cannot be written as JSON: text that is not valid
/// UTF-8, a number that is not finite (NaN, infinity), or binary data.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The deepest nesting of arrays and objects that decodeMessage reads (the message object
/// itself is level 1). Deeper input is "not JSON".
inline constexpr std::size_t maxNestingDepth = 128;

/// Builds a message: "v" = 1, "t" = type, "id" = a fresh random version-4 UUID (lowercase),
/// then every entry of `fields` in order. A field named "v", "t" or "id" replaces that
/// envelope value in place. `fields` must be an object (or null, meaning none); anything else
/// throws std::invalid_argument. Throws std::system_error if the system's secure random
/// source fails.
Json makeMessage(std::string_view type, const Json& fields = Json::object());

/// Writes a message as compact JSON text in UTF-8, keys in map order, integers without a
/// fraction part. Throws EncodeError (see there); the message is then not sendable.
std::string encodeMessage(const Json& message);

/// Decodes and validates the payload of one packet. Never throws; every defect becomes a
/// ParsedError whose text names the first failing check:
///   "not JSON"                        invalid UTF-8, not one JSON text (a leading byte-order
///                                     mark, a number beyond the range of a double, nesting
///                                     deeper than maxNestingDepth also count)
///   "message must be a JSON object"
///   "unsupported version <v>"         "v" is not numerically 1
///   "id must be a non-empty string"
///   "unknown type <t>"                "t" is not a catalogue type name
///   then the first failing field check of the type, e.g. "x must be a number in [0, 1]".
/// In <v> and <t> a string is written bare, an integer in decimal, true/false/null as words;
/// a fraction, list or object as compact JSON text (2.0, 1e+20, ["a"], {"k":1}). A missing
/// key reads as null. An integer is a number written without fraction part or exponent
/// that fits in 64 bits; a longer integer literal reads as a fraction.
Parsed decodeMessage(std::string_view payload);

/// The flags of granted control.
struct Grants {
    bool app = false;
    bool device = false;
    /// Whether control is granted in either scope.
    bool any() const { return app || device; }
    friend bool operator==(const Grants&, const Grants&) = default;
};

/// The result of checkGrant: `ok`, or not ok with the error code "not_granted".
struct GrantCheck {
    bool ok = true;
    std::optional<std::string> error;
};

/// The scope ("app" or "device") that a message type needs, or nothing (also for names
/// outside the catalogue).
std::optional<std::string_view> requiredScope(std::string_view type);

/// Whether a message of `type` may run under `grants`; "device" covers "app".
GrantCheck checkGrant(std::string_view type, Grants grants);

}  // namespace quorva::protocol
