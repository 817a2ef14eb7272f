/*
 * Decodes, builds, encodes and grant-checks the support protocol's control messages. decodeMessage
 * refuses a byte-order mark and invalid UTF-8, builds the document through a SAX builder that
 * bounds nesting and indexes large objects, then checks the envelope fields v, id and t and runs
 * the field checks the catalogue lists for that type, returning every defect as a ParsedError.
 * makeMessage joins a version, type and random version-4 id with caller fields. encodeMessage
 * walks the value, refusing what dump would write wrongly, before dumping it. checkGrant reads the
 * scope a type needs from the same catalogue.
 */
#include "quorva_support_protocol.h"

#include <sys/types.h>
// getentropy draws from the kernel's CSPRNG (getrandom on Linux, the same source as
// arc4random on macOS) and is declared here on both systems.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorva::protocol {
namespace {

// ---------------------------------------------------------------------------------------
// Ids

std::string uuidV4() {
    // Sixteen bytes come from getentropy; a failure throws std::system_error, which main reports
    // with status 1.
    std::array<unsigned char, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        throw std::system_error(errno, std::system_category(), "getentropy");
    }
    // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to 10, as RFC 4122
    // requires of a random id.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 layout of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id.push_back('-');
        }
        id.push_back(hex[bytes[i] >> 4]);
        id.push_back(hex[bytes[i] & 0x0F]);
    }
    return id;
}

// ---------------------------------------------------------------------------------------
// Reading JSON

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        // Packets are mostly ASCII: skip eight bytes at a time while no high bit is set.
        while (end - p >= 8) {
            std::uint64_t block = 0;
            std::memcpy(&block, p, sizeof block);
            // Any byte with its high bit set ends the fast path; the byte-wise checks below then
            // start at this block.
            if ((block & 0x8080808080808080ULL) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;  // allowed range of the second byte
        unsigned char high = 0xBF;
        // Leads C0 and C1 could only form overlong two-byte sequences, so two-byte sequences start
        // at C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0 the second byte must be at least A0, else the form is overlong; after ED it
            // must be at most 9F, which keeps out the surrogates U+D800 to U+DFFF.
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After F0 the second byte must be at least 90 (overlong otherwise); after F4 at most
            // 8F, so nothing passes U+10FFFF. Leads 80 to C1 and F5 up reach the else below.
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        // The length test runs first, so p[1] is read only when the whole sequence fits; a lone E2
        // at the end fails here.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        // Later bytes need only the 10xxxxxx continuation form; the narrowed ranges apply to the
        // second byte alone.
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// Builds the document like nlohmann's own DOM reader, with limits of our own: nesting depth
// (writing, copying and comparing a value recurse once per level), and duplicate keys found
// through an index once an object grows large (the ordered map looks keys up linearly, which
// would make a packet of many keys cost quadratic time). The reader already refuses numbers
// beyond the range of a double; the finite test keeps every accepted message writable even
// if that changes.
class DomBuilder {
public:
    using string_t = Json::string_t;

    explicit DomBuilder(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    // A non-finite value returns false, which stops the parse and makes readJson fail.
    bool number_float(Json::number_float_t value, const string_t& /*literal*/) {
        return std::isfinite(value) && put(value);
    }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& /*value*/) { return false; }  // JSON text has none

    bool start_object(std::size_t /*elements*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*elements*/) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Called for each member name; it points element_ at the slot the member's value will fill.
    // Objects below indexThreshold are scanned linearly; the index is built once, when the 33rd
    // key arrives, from every key already present, and maps a key to its position in the member
    // vector.
    bool key(string_t& name) {
        Frame& frame = stack_.back();
        auto& object = frame.container->get_ref<Json::object_t&>();
        if (!frame.index && object.size() >= indexThreshold) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < object.size(); ++i) {
                frame.index->emplace(
                    std::next(object.begin(), static_cast<std::ptrdiff_t>(i))->first, i);
            }
        }
        if (frame.index) {
            // Stored positions stay valid because members are only appended, never removed or
            // reordered.
            auto [slot, inserted] = frame.index->emplace(name, object.size());
            if (inserted) {
                object.emplace_back(std::move(name), nullptr);
                // element_ is consumed by the very next value, before this object can grow and
                // move its members.
                element_ = &object.back().second;
            } else {
                element_ =
                    &std::next(object.begin(), static_cast<std::ptrdiff_t>(slot->second))->second;
            }
            return true;
        }
        // A repeated key keeps its first place and takes the last value.
        for (auto& [existing, value] : object) {
            if (existing == name) {
                element_ = &value;
                return true;
            }
        }
        object.emplace_back(std::move(name), nullptr);
        element_ = &object.back().second;
        return true;
    }

    // Any syntax error returns false, so sax_parse reports failure and decodeMessage answers "not
    // JSON".
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const Exception& /*error*/) {
        return false;
    }

private:
    // Up to 32 members, a key costs at most 32 comparisons, so the index is only worth building
    // beyond that.
    static constexpr std::size_t indexThreshold = 32;
    static constexpr std::size_t typicalMessageFields = 8;

    // One frame per open object or array; index stays null for arrays and for objects that never
    // reach the threshold.
    struct Frame {
        Json* container;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    template <class Value>
    bool put(Value&& value) {
        placeValue(std::forward<Value>(value));
        return true;
    }

    template <class Value>
    Json* placeValue(Value&& value) {
        if (stack_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json* container = stack_.back().container;
        if (container->is_array()) {
            auto& array = container->get_ref<Json::array_t&>();
            array.emplace_back(std::forward<Value>(value));
            return &array.back();
        }
        *element_ = Json(std::forward<Value>(value));
        return element_;
    }

    bool open(Json::value_t type) {
        // Only objects and arrays count: with maxNestingDepth N, the open that would make N+1
        // levels is refused and ends the parse.
        if (stack_.size() >= maxNestingDepth) {
            return false;
        }
        Json* container = placeValue(type);
        if (stack_.empty() && type == Json::value_t::object) {
            // Room for a typical message: the map's pairs have a const key, so every growth
            // of the vector copies all keys and values.
            container->get_ref<Json::object_t&>().reserve(typicalMessageFields);
        }
        stack_.push_back(Frame{container, nullptr});
        return true;
    }

    bool close() {
        // nlohmann's parser only calls end after a matching start, so the stack is not empty here.
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Frame> stack_;
    // Slot for the value of the member named by the last key() call in an open object.
    Json* element_ = nullptr;
};

bool readJson(std::string_view text, Json& out) {
    // A byte-order mark is not part of a JSON text; nlohmann would skip it silently.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return false;
    }
    // Checked over the whole text, so every string in an accepted document is valid UTF-8, which
    // utf16Length relies on.
    if (!isValidUtf8(text)) {
        return false;
    }
    DomBuilder builder(out);
    // Strict parsing makes trailing bytes after the value an error, e.g. "{} x".
    return Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
}

// ---------------------------------------------------------------------------------------
// Values

const Json* field(const Json& message, std::string_view key) {
    // Linear scan in member order, returning the first match. The message must be an object, as
    // get_ref fails on anything else; decoded duplicates were already merged by key().
    for (const auto& [name, value] : message.get_ref<const Json::object_t&>()) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// The form in which "v" and "t" appear in error texts.
std::string textForm(const Json* value) {
    // Strings appear without quotes, so a version of "1" reads "unsupported version 1"; floats,
    // arrays and objects are dumped compactly with invalid UTF-8 replaced.
    if (value == nullptr) {
        return "null";
    }
    switch (value->type()) {
        case Json::value_t::string:
            return value->get_ref<const std::string&>();
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value->get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
            return std::to_string(value->get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value->get<Json::number_unsigned_t>());
        default:
            return value->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

bool isInteger(const Json& value) {
    return value.is_number_integer();  // true for both signed and unsigned integers
}

// Integers are widened to double, so a version of 1, 1.0 or 1e0 all equal 1 in decodeMessage;
// integers beyond 2^53 may round.
std::optional<double> finiteNumber(const Json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->type()) {
        case Json::value_t::number_integer:
            return static_cast<double>(value->get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value->get<Json::number_unsigned_t>());
        case Json::value_t::number_float: {
            const double number = value->get<double>();
            if (std::isfinite(number)) {
                return number;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A float such as 2.0 fails; the parser reads non-negative integer literals as unsigned, so the
// signed branch mostly covers values built in code.
bool isNonNegativeInteger(const Json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<Json::number_integer_t>() >= 0);
}

// Length in UTF-16 code units of valid UTF-8 text: one unit per character, two for
// characters outside the Basic Multilingual Plane (four-byte sequences).
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Counts lead bytes, skipping 10xxxxxx continuations: "é😀" (C3 A9 F0 9F 98 80) gives 1 + 2
        // = 3 units.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// ---------------------------------------------------------------------------------------
// The catalogue

enum class Kind : std::uint8_t {
    str,          // a string
    optionalStr,  // a string, missing or null
    range,        // a finite number in [lo, hi]
    norm,         // each of several keys a finite number in [0, 1]
    nonNegInt,    // an integer >= 0
    oneOf,        // one of the listed strings
    maxStr,       // a string of at most maxTextUnits UTF-16 code units
    boolean,      // true or false
    optionalInt,  // "pointer": missing, null or an integer in [0, 9]
};

// The maxStr error text writes 8000 as a literal rather than reading this value.
constexpr std::size_t maxTextUnits = 8000;

// One field rule; the factories below set only what its kind reads and leave the rest zero or
// empty. range keeps its bounds twice: as numbers for the test and as text for the error message.
struct FieldCheck {
    Kind kind;
    std::string_view key;                       // unused by norm, which uses `names`
    std::span<const std::string_view> names{};  // norm: keys; oneOf: allowed values
    double lo = 0;
    double hi = 0;
    std::string_view loText{};
    std::string_view hiText{};
};

constexpr FieldCheck str(std::string_view key) {
    return {Kind::str, key};
}
constexpr FieldCheck optionalStr(std::string_view key) {
    return {Kind::optionalStr, key};
}
constexpr FieldCheck nonNegInt(std::string_view key) {
    return {Kind::nonNegInt, key};
}
constexpr FieldCheck boolean(std::string_view key) {
    return {Kind::boolean, key};
}
constexpr FieldCheck norm(std::span<const std::string_view> keys) {
    return {Kind::norm, {}, keys};
}
constexpr FieldCheck oneOf(std::string_view key, std::span<const std::string_view> allowed) {
    return {Kind::oneOf, key, allowed};
}
constexpr FieldCheck range(std::string_view key, double lo, double hi, std::string_view loText,
                           std::string_view hiText) {
    return {Kind::range, key, {}, lo, hi, loText, hiText};
}
constexpr FieldCheck maxStr(std::string_view key) {
    return {Kind::maxStr, key};
}
// Always the key "pointer", matching the fixed error text in runCheck.
constexpr FieldCheck optionalInt() {
    return {Kind::optionalInt, "pointer"};
}

// The grant a message type needs; none means no grant is needed.
enum class Scope : std::uint8_t { none, app, device };

struct Schema {
    std::string_view type;
    std::span<const FieldCheck> checks;
    Scope scope;
};

// The checks hold spans into these arrays, so they are defined before the tables that use them.
constexpr std::string_view scopes[] = {"app", "device"};
constexpr std::string_view point[] = {"x", "y"};
constexpr std::string_view swipePoints[] = {"x1", "y1", "x2", "y2"};
constexpr std::string_view touchPhases[] = {"down", "move", "up", "cancel"};
constexpr std::string_view globalActions[] = {"back", "home", "recents", "notifications"};
constexpr std::string_view keyNames[] = {
    "backspace", "delete", "enter", "tab", "escape",    "left",       "right",
    "up",        "down",   "home",  "end", "word_left", "word_right", "word_backspace"};
constexpr std::string_view editActions[] = {"select_all", "copy", "cut"};

// Checks run in table order and stop at the first failure, so order decides which error a faulty
// message gets: a screen message lacking both w and mode reports w.
constexpr FieldCheck screenChecks[] = {nonNegInt("w"), nonNegInt("h"), nonNegInt("rotation"),
                                       oneOf("mode", scopes)};
constexpr FieldCheck screenPausedChecks[] = {str("reason")};
constexpr FieldCheck controlStateChecks[] = {boolean("granted"), oneOf("scope", scopes),
                                             optionalStr("reason")};
constexpr FieldCheck clipboardChecks[] = {str("ref"), maxStr("text")};
constexpr FieldCheck micStateChecks[] = {boolean("on"), optionalStr("reason")};
constexpr FieldCheck controlRequestChecks[] = {oneOf("scope", scopes)};
constexpr FieldCheck tapChecks[] = {norm(point)};
constexpr FieldCheck longPressChecks[] = {norm(point), nonNegInt("ms")};
constexpr FieldCheck swipeChecks[] = {norm(swipePoints), nonNegInt("ms")};
constexpr FieldCheck touchChecks[] = {oneOf("phase", touchPhases), norm(point), optionalInt()};
// Typed text is bounded like clipboard text: one command never types without end.
constexpr FieldCheck textChecks[] = {maxStr("value")};
constexpr FieldCheck globalChecks[] = {oneOf("action", globalActions)};
constexpr FieldCheck pointerChecks[] = {norm(point)};
constexpr FieldCheck ackChecks[] = {str("ref"), boolean("ok"), optionalStr("error")};
constexpr FieldCheck micChecks[] = {boolean("on")};
constexpr FieldCheck clipboardSetChecks[] = {maxStr("text")};
constexpr FieldCheck keyChecks[] = {oneOf("key", keyNames)};
constexpr FieldCheck editChecks[] = {oneOf("action", editActions)};
constexpr FieldCheck pinchChecks[] = {norm(point), range("scale", 0.2, 5, "0.2", "5"),
                                      nonNegInt("ms")};
constexpr FieldCheck scrollChecks[] = {norm(point), range("dx", -10000, 10000, "-10000", "10000"),
                                       range("dy", -10000, 10000, "-10000", "10000")};
constexpr FieldCheck endChecks[] = {str("reason")};

// The 23 message types, in the order the catalogue has always listed them.
constexpr Schema catalogue[] = {
    {"screen", screenChecks, Scope::none},
    {"screen_paused", screenPausedChecks, Scope::none},
    {"control_state", controlStateChecks, Scope::none},
    {"clipboard", clipboardChecks, Scope::none},
    {"mic_state", micStateChecks, Scope::none},
    {"control_request", controlRequestChecks, Scope::none},
    {"tap", tapChecks, Scope::app},
    {"long_press", longPressChecks, Scope::app},
    {"swipe", swipeChecks, Scope::app},
    {"touch", touchChecks, Scope::app},
    {"text", textChecks, Scope::app},
    {"global", globalChecks, Scope::device},
    {"pointer", pointerChecks, Scope::app},
    {"ack", ackChecks, Scope::none},
    {"mic", micChecks, Scope::none},
    {"clipboard_set", clipboardSetChecks, Scope::app},
    {"clipboard_get", {}, Scope::app},
    {"file_request", {}, Scope::app},
    {"key", keyChecks, Scope::app},
    {"edit", editChecks, Scope::app},
    {"pinch", pinchChecks, Scope::app},
    {"scroll", scrollChecks, Scope::app},
    {"end", endChecks, Scope::none},
};
// Ties the count to the table; adding or removing a type needs this number changed too.
static_assert(std::size(catalogue) == 23);

// Linear search over the 23 types; an unknown type gives null, which decodeMessage reports and
// requiredScope treats as needing no grant.
const Schema* findSchema(std::string_view type) {
    for (const Schema& schema : catalogue) {
        if (schema.type == type) {
            return &schema;
        }
    }
    return nullptr;
}

// Separates values with commas, e.g. scopes gives "app, device".
std::string joined(std::span<const std::string_view> names) {
    std::string text;
    for (const std::string_view name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text += part;
    }
    return text;
}

// Runs one check; returns the error text, or nothing when the field is fine.
std::optional<std::string> runCheck(const FieldCheck& check, const Json& message) {
    switch (check.kind) {
        case Kind::str:
        case Kind::optionalStr: {
            const Json* value = field(message, check.key);
            // Only optionalStr reads absent: a missing or null field passes it, while str refuses
            // null.
            const bool absent = value == nullptr || value->is_null();
            if ((value != nullptr && value->is_string()) ||
                (check.kind == Kind::optionalStr && absent)) {
                return std::nullopt;
            }
            return concat({check.key, " must be a string"});
        }
        case Kind::range: {
            // A missing or non-numeric field fails like an out-of-range one, e.g. a scale of 0.1
            // gives "scale must be a number in [0.2, 5]".
            const auto number = finiteNumber(field(message, check.key));
            if (number && *number >= check.lo && *number <= check.hi) {
                return std::nullopt;
            }
            return concat(
                {check.key, " must be a number in [", check.loText, ", ", check.hiText, "]"});
        }
        case Kind::norm:
            // Keys are tested in order and the first bad one is named, e.g. a tap with x 1.5 gives
            // "x must be a number in [0, 1]"; the integers 0 and 1 pass.
            for (const std::string_view key : check.names) {
                const auto number = finiteNumber(field(message, key));
                if (!number || *number < 0 || *number > 1) {
                    return concat({key, " must be a number in [0, 1]"});
                }
            }
            return std::nullopt;
        case Kind::nonNegInt: {
            const Json* value = field(message, check.key);
            if (value != nullptr && isNonNegativeInteger(*value)) {
                return std::nullopt;
            }
            return concat({check.key, " must be a non-negative integer"});
        }
        case Kind::oneOf: {
            const Json* value = field(message, check.key);
            if (value != nullptr && value->is_string()) {
                const auto& text = value->get_ref<const std::string&>();
                for (const std::string_view allowed : check.names) {
                    if (text == allowed) {
                        return std::nullopt;
                    }
                }
            }
            // A missing, non-string or unlisted value all give the same text, e.g. "mode must be
            // one of app, device".
            return concat({check.key, " must be one of ", joined(check.names)});
        }
        case Kind::maxStr: {
            const Json* value = field(message, check.key);
            if (value == nullptr || !value->is_string()) {
                return concat({check.key, " must be a string"});
            }
            const auto& text = value->get_ref<const std::string&>();
            // A UTF-8 text never has more UTF-16 units than bytes: short texts need no count.
            if (text.size() > maxTextUnits && utf16Length(text) > maxTextUnits) {
                return concat({check.key, " longer than 8000"});
            }
            return std::nullopt;
        }
        case Kind::boolean: {
            const Json* value = field(message, check.key);
            if (value != nullptr && value->is_boolean()) {
                return std::nullopt;
            }
            return concat({check.key, " must be a boolean"});
        }
        case Kind::optionalInt: {
            const Json* value = field(message, check.key);
            if (value == nullptr || value->is_null()) {
                return std::nullopt;
            }
            // The integer test comes first, so 3.0, a float, is refused though in range;
            // finiteNumber only supplies a value to compare.
            if (isInteger(*value)) {
                const auto number = finiteNumber(value);
                if (number && *number >= 0 && *number <= 9) {
                    return std::nullopt;
                }
            }
            return "pointer must be an integer in [0, 9]";
        }
    }
    // Reached only for a kind outside the enum.
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Writing JSON

// nlohmann writes NaN and infinities as null and would hand binary values out as objects;
// both would change the message, so they are refused. Iterative: values may nest deeply.
void checkWritable(const Json& message) {
    // An explicit stack of pointers into message; the message must not change during the walk.
    std::vector<const Json*> pending{&message};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        switch (value->type()) {
            case Json::value_t::number_float:
                if (!std::isfinite(value->get<double>())) {
                    throw EncodeError("a number is not finite");
                }
                break;
            case Json::value_t::binary:
                throw EncodeError("binary values cannot be written as JSON");
            case Json::value_t::discarded:
                throw EncodeError("a discarded value cannot be written as JSON");
            case Json::value_t::array:
                for (const Json& element : *value) {
                    pending.push_back(&element);
                }
                break;
            case Json::value_t::object:
                for (const auto& [name, element] : value->get_ref<const Json::object_t&>()) {
                    pending.push_back(&element);
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

// Returns an empty string when msg is not an object or t is missing or not a string, the same as
// for an empty type.
std::string ParsedOk::t() const {
    const Json* value = msg.is_object() ? field(msg, "t") : nullptr;
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string ParsedOk::id() const {
    const Json* value = msg.is_object() ? field(msg, "id") : nullptr;
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Null fields mean none. v, t and id are set first and caller fields are copied over them, so a
// field named v, t or id replaces the generated value; neither type nor fields are checked against
// the catalogue here.
Json makeMessage(std::string_view type, const Json& fields) {
    if (!fields.is_object() && !fields.is_null()) {
        throw std::invalid_argument("message fields must be a JSON object");
    }
    Json message = Json::object();
    message["v"] = 1;
    message["t"] = std::string(type);
    message["id"] = uuidV4();
    if (fields.is_object()) {
        for (const auto& [name, value] : fields.get_ref<const Json::object_t&>()) {
            message[name] = value;
        }
    }
    return message;
}

std::string encodeMessage(const Json& message) {
    // Runs first because dump would otherwise write a non-finite number as null without any error.
    checkWritable(message);
    try {
        return message.dump();
    } catch (const Json::type_error& error) {
        throw EncodeError(error.what());  // text that is not valid UTF-8
    }
}

Parsed decodeMessage(std::string_view payload) {
    // Every defect is a value; the catch also turns an exhausted heap while reading a huge
    // packet into a refusal instead of an exception the caller was promised never to see.
    try {
        Json message;
        if (!readJson(payload, message)) {
            return ParsedError{"not JSON"};
        }
        if (!message.is_object()) {
            return ParsedError{"message must be a JSON object"};
        }
        // Compared as a number, so 1 and 1.0 pass; a missing v reads "unsupported version null"
        // and a v of 2 reads "unsupported version 2".
        const Json* version = field(message, "v");
        const auto versionNumber = finiteNumber(version);
        if (!versionNumber || *versionNumber != 1) {
            return ParsedError{"unsupported version " + textForm(version)};
        }
        const Json* id = field(message, "id");
        // Any non-empty string passes; the id is not checked for any particular form.
        if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            return ParsedError{"id must be a non-empty string"};
        }
        const Json* type = field(message, "t");
        // A non-string t never reaches findSchema: 5 reads "unknown type 5" and a missing t
        // "unknown type null".
        const Schema* schema = type != nullptr && type->is_string()
                                   ? findSchema(type->get_ref<const std::string&>())
                                   : nullptr;
        if (schema == nullptr) {
            return ParsedError{"unknown type " + textForm(type)};
        }
        // Types without checks, such as clipboard_get, pass once the envelope is valid; fields no
        // check names are kept in the message, not refused.
        for (const FieldCheck& check : schema->checks) {
            if (auto error = runCheck(check, message)) {
                return ParsedError{std::move(*error)};
            }
        }
        return ParsedOk{std::move(message)};
    } catch (...) {
        return ParsedError{"not JSON"};
    }
}

// Gives nothing both for unknown types and for types of scope none, so callers cannot tell the two
// apart.
std::optional<std::string_view> requiredScope(std::string_view type) {
    const Schema* schema = findSchema(type);
    if (schema == nullptr) {
        return std::nullopt;
    }
    switch (schema->scope) {
        case Scope::app:
            return "app";
        case Scope::device:
            return "device";
        case Scope::none:
            break;
    }
    return std::nullopt;
}

// Passes unknown types and types needing no grant. A device grant covers app types too, while an
// app grant alone does not cover a device type: global with {true, false} is not_granted, and tap
// with {false, true} is ok.
GrantCheck checkGrant(std::string_view type, Grants grants) {
    const auto scope = requiredScope(type);
    if (!scope) {
        return {true, std::nullopt};
    }
    if (*scope == "app" && grants.app) {
        return {true, std::nullopt};
    }
    if (grants.device) {
        return {true, std::nullopt};
    }
    return {false, "not_granted"};
}

}  // namespace quorva::protocol
