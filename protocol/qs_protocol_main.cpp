// qs-protocol: decode, build and grant-check control messages from the command line.
#include "quorva_support_protocol.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorva::protocol;

// Exit status for every usage error; status 1 is kept for a failed encode, a failed input stream
// or an uncaught exception.
constexpr int usageStatus = 2;

constexpr std::string_view usageText =
    "usage: qs-protocol decode\n"
    "           each line of standard input is one packet's bytes (an empty line is an\n"
    "           empty packet); prints one line per packet: \"ok <type>\" or \"error <text>\"\n"
    "           (control characters and backslashes in <text> are escaped as in JSON)\n"
    "       qs-protocol make <type> [<fields as a JSON object>]\n"
    "           prints one encoded message\n"
    "       qs-protocol grant <type> none|app|device|both\n"
    "           prints \"ok\" or \"error not_granted\"\n";

// Writes the optional problem line and the usage text to standard error and returns usageStatus,
// so callers can return its result directly.
int usage(std::string_view problem = {}) {
    if (!problem.empty()) {
        std::cerr << "qs-protocol: " << problem << '\n';
    }
    std::cerr << usageText;
    return usageStatus;
}

// Keeps one output line per packet: an error text may quote a type that holds line breaks.
std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        // The unsigned copy is needed for the range test: with a signed char, bytes of 0x80 and up
        // would be negative and fall under 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                line += "\\\\";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[7];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    line += escaped;
                } else {
                    line.push_back(c);
                }
        }
    }
    return line;
}

// Prints one result line per input line and returns 0 even when packets fail; only a hard stream
// failure gives 1.
int decode() {
    std::string packet;
    // getline drops the newline, so a packet can never contain one, while a carriage return before
    // it stays in the packet.
    while (std::getline(std::cin, packet)) {
        const Parsed parsed = decodeMessage(packet);
        if (const auto* ok = std::get_if<ParsedOk>(&parsed)) {
            std::cout << "ok " << oneLine(ok->t()) << '\n';
        } else {
            std::cout << "error " << oneLine(std::get<ParsedError>(parsed).error) << '\n';
        }
        // Answer each line as it comes when someone types or pipes a live capture in.
        if (std::cin.rdbuf()->in_avail() <= 0) {
            std::cout.flush();
        }
    }
    return std::cin.bad() ? 1 : 0;
}

// Builds a message of any type string, since makeMessage does not look the type up, and prints its
// encoding. Field text that is not a JSON object, or nests too deeply, is a usage error with
// status 2; an encode failure gives status 1.
int make(std::string_view type, std::optional<std::string_view> fieldsText) {
    Json fields = Json::object();
    if (fieldsText) {
        // Nesting is bounded as on the wire: writing a value recurses once per level.
        const auto boundedDepth = [](int depth, Json::parse_event_t, Json&) {
            // Throwing aborts the parse; the catch below turns the exception into a usage message
            // carrying its text.
            if (depth > static_cast<int>(maxNestingDepth)) {
                throw std::length_error("nested too deeply");
            }
            return true;
        };
        try {
            fields = Json::parse(*fieldsText, boundedDepth);
        } catch (const std::exception& error) {
            return usage(std::string("the fields must be a JSON object: ") + error.what());
        }
        if (!fields.is_object()) {
            return usage("the fields must be a JSON object");
        }
    }
    try {
        std::cout << encodeMessage(makeMessage(type, fields)) << '\n';
    } catch (const EncodeError& error) {
        std::cerr << "qs-protocol: cannot encode: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

// Maps the word to the Grants pair {app, device}; "none" keeps the default-constructed Grants.
// Returns 0 whether or not the grant suffices; only an unknown word is a usage error.
int grant(std::string_view type, std::string_view granted) {
    Grants grants;
    if (granted == "app") {
        grants = {true, false};
    } else if (granted == "device") {
        grants = {false, true};
    } else if (granted == "both") {
        grants = {true, true};
    } else if (granted != "none") {
        return usage("grants must be none, app, device or both");
    }
    const GrantCheck check = checkGrant(type, grants);
    // A refusal prints "error " and its text, e.g. "error not_granted".
    std::cout << (check.ok ? std::string("ok") : "error " + check.error.value_or("")) << '\n';
    return 0;
}

// Dispatches on the command and the exact argument count: "make tap" runs make without fields,
// while "decode x" falls through to "bad arguments". Help goes to standard output with status 0.
int run(const std::vector<std::string_view>& args) {
    if (args.empty()) {
        return usage();
    }
    const std::string_view command = args[0];
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << usageText;
        return 0;
    }
    if (command == "decode" && args.size() == 1) {
        return decode();
    }
    if (command == "make" && (args.size() == 2 || args.size() == 3)) {
        return make(args[1], args.size() == 3 ? std::optional(args[2]) : std::nullopt);
    }
    if (command == "grant" && args.size() == 3) {
        return grant(args[1], args[2]);
    }
    return usage("bad arguments");
}

}  // namespace

int main(int argc, char** argv) {
    // Unties the C++ streams from C stdio; nothing here writes through stdio, as snprintf only
    // fills a buffer.
    std::ios::sync_with_stdio(false);
    try {
        return run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::exception& error) {  // the system's random source, memory
        std::cerr << "qs-protocol: " << error.what() << '\n';
        return 1;
    }
}
