// Helpers shared by the protocol tests.
#pragma once

#include "quorva_support_protocol.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace quorva::protocol::test {

/// "ok" for a ParsedOk, otherwise the error text.
inline std::string decodeResult(std::string_view payload) {
    const Parsed parsed = decodeMessage(payload);
    if (std::holds_alternative<ParsedOk>(parsed)) {
        return "ok";
    }
    return std::get<ParsedError>(parsed).error;
}

/// A payload shown readably in failure output: bytes outside printable ASCII as \xNN,
/// long payloads shortened.
inline std::string printable(std::string_view payload) {
    std::string text;
    for (const char c : payload.substr(0, 200)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (payload.size() > 200) {
        text += "... (" + std::to_string(payload.size()) + " bytes)";
    }
    return text;
}

}  // namespace quorva::protocol::test
