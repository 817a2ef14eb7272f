// The control-message protocol between quorva Support and the supporter's console.
//
// Every control message is one JSON object carried as the payload of one reliable data
// packet on the room topic "qs.control". This library builds, encodes, decodes and
// validates those messages and answers which granted control a message type needs.
// It does no input or output; its only state is the message catalogue (built on first
// use) and the secure random source behind message ids. All functions are thread-safe.
#pragma once

#include <nlohmann/json.hpp>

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
    std::string t() const;
    /// The message id ("id"); always a non-empty string in a ParsedOk made by decodeMessage.
    std::string id() const;
};

/// The result of decoding a packet that failed a check: `error` names the first defect.
struct ParsedError {
    std::string error;
};

using Parsed = std::variant<ParsedOk, ParsedError>;

/// Raised by encodeMessage when a value cannot be written as JSON (invalid UTF-8 text).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Builds a message: "v" = 1, "t" = type, "id" = a fresh random UUID, then `fields` in order.
Json makeMessage(std::string_view type, const Json& fields = Json::object());

/// Writes a message as compact JSON text in UTF-8. Throws EncodeError.
std::string encodeMessage(const Json& message);

/// Decodes and validates the payload of one packet. Never throws.
Parsed decodeMessage(std::string_view payload);

/// The flags of granted control.
struct Grants {
    bool app = false;
    bool device = false;
    friend bool operator==(const Grants&, const Grants&) = default;
};

/// The result of checkGrant: `ok`, or not ok with the error code "not_granted".
struct GrantCheck {
    bool ok = true;
    std::optional<std::string> error;
};

/// The scope ("app" or "device") that a message type needs, or nothing.
std::optional<std::string_view> requiredScope(std::string_view type);

/// Whether a message of `type` may run under `grants`.
GrantCheck checkGrant(std::string_view type, Grants grants);

}  // namespace quorva::protocol
