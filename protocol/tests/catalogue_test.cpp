// The field checks of every catalogue type: what passes, what fails, and which check
// reports first.
#include "decode_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorva::protocol {
namespace {

using test::decodeResult;
using test::printable;

// One table row: a catalogue type name, the members spliced after a fixed envelope, and the
// expected decodeMessage outcome.
struct CatalogueCase {
    std::string type;
    std::string fields;    // JSON object members after the envelope, without braces
    std::string expected;  // "ok" or the error text
};

// Builds {"v":1,"t":"<type>","id":"m-1"} plus the fields, so the version and id checks always pass
// and only the type's own checks decide. For example, {"tap", "\"x\":1", …} becomes
// {"v":1,"t":"tap","id":"m-1","x":1}. The type is inserted unescaped, so it must not contain a
// quote or a backslash.
std::string packet(const CatalogueCase& c) {
    std::string text = R"({"v":1,"t":")" + c.type + R"(","id":"m-1")";
    // With no fields the comma is left out; a trailing comma before the brace would make every
    // such row "not JSON".
    if (!c.fields.empty()) {
        text += "," + c.fields;
    }
    return text + "}";
}

// EXPECT_EQ does not stop at a failing row, so every row is checked; the trace shows the payload
// through printable, with non-ASCII bytes as \xNN and long payloads cut at 200 bytes.
void expectAll(const std::vector<CatalogueCase>& cases) {
    for (const auto& c : cases) {
        const std::string payload = packet(c);
        SCOPED_TRACE(printable(payload));
        EXPECT_EQ(decodeResult(payload), c.expected);
    }
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Plain repetition; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// One valid row for each of 23 types. Optional members appear here too (touch's pointer, ack's
// error), and clipboard_get and file_request pass on the envelope alone.
TEST(Catalogue, AcceptsAValidMessageOfEveryType) {
    expectAll({
        {"screen", R"("w":1280,"h":800,"rotation":0,"mode":"app")", "ok"},
        {"screen_paused", R"("reason":"locked")", "ok"},
        {"control_state", R"("granted":true,"scope":"device")", "ok"},
        {"clipboard", R"("ref":"m-0","text":"hello")", "ok"},
        {"mic_state", R"("on":false,"reason":"mic_failed")", "ok"},
        {"control_request", R"("scope":"app")", "ok"},
        {"tap", R"("x":0.25,"y":0.75)", "ok"},
        {"long_press", R"("x":0.5,"y":0.5,"ms":800)", "ok"},
        {"swipe", R"("x1":0,"y1":0,"x2":1,"y2":1,"ms":300)", "ok"},
        {"touch", R"("phase":"down","x":0.1,"y":0.2,"pointer":1)", "ok"},
        {"text", R"("value":"")", "ok"},
        {"global", R"("action":"notifications")", "ok"},
        {"pointer", R"("x":1,"y":0)", "ok"},
        {"ack", R"("ref":"m-0","ok":false,"error":"not_granted")", "ok"},
        {"mic", R"("on":true)", "ok"},
        {"clipboard_set", R"("text":"")", "ok"},
        {"clipboard_get", "", "ok"},
        {"file_request", "", "ok"},
        {"key", R"("key":"word_backspace")", "ok"},
        {"edit", R"("action":"select_all")", "ok"},
        {"pinch", R"("x":0.5,"y":0.5,"scale":2.5,"ms":100)", "ok"},
        {"scroll", R"("x":0.5,"y":0.5,"dx":0,"dy":-120.5)", "ok"},
        {"end", R"("reason":"user_ended")", "ok"},
    });
}

// Both bounds are inclusive, so 1 and -0.0 pass. A value just outside, a numeric string, null, a
// boolean, a list or a missing key all give the same text. Fields are checked in catalogue order,
// so a bad x is named before a bad y. Swipe's missing x2 is named before y2's bad value, and ms
// only after all four coordinates.
TEST(Catalogue, NormalizedCoordinates) {
    expectAll({
        {"tap", R"("x":1,"y":0)", "ok"},
        {"tap", R"("x":1.0,"y":-0.0)", "ok"},
        {"tap", R"("x":1.0001,"y":0)", "x must be a number in [0, 1]"},
        {"tap", R"("x":-0.0001,"y":0)", "x must be a number in [0, 1]"},
        {"tap", R"("x":"0.5","y":0)", "x must be a number in [0, 1]"},
        {"tap", R"("y":0)", "x must be a number in [0, 1]"},
        {"tap", R"("x":null,"y":0)", "x must be a number in [0, 1]"},
        {"tap", R"("x":true,"y":0)", "x must be a number in [0, 1]"},
        {"tap", R"("x":[0.5],"y":0)", "x must be a number in [0, 1]"},
        {"tap", "", "x must be a number in [0, 1]"},
        {"tap", R"("x":0)", "y must be a number in [0, 1]"},
        {"tap", R"("x":0,"y":2)", "y must be a number in [0, 1]"},
        {"pointer", R"("x":0.5,"y":1.5)", "y must be a number in [0, 1]"},
        {"swipe", R"("x1":0,"y1":0,"x2":1,"y2":1.5,"ms":1)", "y2 must be a number in [0, 1]"},
        {"swipe", R"("x1":0,"y1":0,"y2":1.5,"ms":1)", "x2 must be a number in [0, 1]"},
        {"swipe", R"("x1":0,"y1":0,"x2":1,"y2":1,"ms":-1)", "ms must be a non-negative integer"},
    });
}

// An integer must be written without a fraction or exponent, so 500.0, 5e2 and 5E+2 fail although
// they equal 500. The largest value accepted is 2^64-1 = 18446744073709551615; one more reads as a
// fraction and fails. The last screen row reports the missing w even though h is negative and mode
// is unknown.
TEST(Catalogue, NonNegativeIntegers) {
    const std::string point = R"("x":0.5,"y":0.5,)";
    expectAll({
        {"long_press", point + R"("ms":0)", "ok"},
        {"long_press", point + R"("ms":18446744073709551615)", "ok"},
        {"long_press", point + R"("ms":500.0)", "ms must be a non-negative integer"},
        {"long_press", point + R"("ms":5e2)", "ms must be a non-negative integer"},
        {"long_press", point + R"("ms":5E+2)", "ms must be a non-negative integer"},
        {"long_press", point + R"("ms":-1)", "ms must be a non-negative integer"},
        {"long_press", point + R"("ms":"500")", "ms must be a non-negative integer"},
        {"long_press", point + R"("ms":null)", "ms must be a non-negative integer"},
        {"long_press", R"("x":0.5,"y":0.5)", "ms must be a non-negative integer"},
        // Beyond 64 bits an integer literal reads as a fraction.
        {"long_press", point + R"("ms":18446744073709551616)", "ms must be a non-negative integer"},
        {"screen", R"("w":1280,"h":800,"rotation":90,"mode":"device")", "ok"},
        {"screen", R"("w":1280.5,"h":800,"rotation":0,"mode":"app")",
         "w must be a non-negative integer"},
        {"screen", R"("w":1280,"h":800,"rotation":0,"mode":"both")",
         "mode must be one of app, device"},
        {"screen", R"("h":-800,"mode":"x")", "w must be a non-negative integer"},
    });
}

// pointer is optional: absent or null passes, 0 and 9 are the inclusive ends, and 1.0 fails as a
// fraction. Phase names are case-sensitive, and phase is checked before x and pointer. The last
// two rows differ only in phase case: with "DOWN" the phase error hides the bad x and pointer, and
// with "down" x is the next failure.
TEST(Catalogue, TouchPhaseAndPointer) {
    const std::string at = R"("x":0.5,"y":0.5)";
    const std::string phaseText = "phase must be one of down, move, up, cancel";
    expectAll({
        {"touch", R"("phase":"cancel",)" + at, "ok"},
        {"touch", R"("phase":"move",)" + at + R"(,"pointer":null)", "ok"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":0)", "ok"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":9)", "ok"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":10)",
         "pointer must be an integer in [0, 9]"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":2.5)",
         "pointer must be an integer in [0, 9]"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":1.0)",
         "pointer must be an integer in [0, 9]"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":-1)",
         "pointer must be an integer in [0, 9]"},
        {"touch", R"("phase":"up",)" + at + R"(,"pointer":"1")",
         "pointer must be an integer in [0, 9]"},
        {"touch", R"("phase":"DOWN",)" + at, phaseText},
        {"touch", R"("phase":1,)" + at, phaseText},
        {"touch", at, phaseText},
        {"touch", R"("phase":"DOWN","x":7,"pointer":99)", phaseText},
        {"touch", R"("phase":"down","x":7,"pointer":99)", "x must be a number in [0, 1]"},
    });
}

// The same reason field is optional in control_state and mic_state, where absent or null passes.
// In end and screen_paused it is required, so null fails there, but an empty string passes. ack
// checks ref, then ok, then error, so its fourth row names ref although ok and error are also
// wrong.
TEST(Catalogue, StringsAndOptionalStrings) {
    expectAll({
        {"control_state", R"("granted":false,"scope":"app","reason":null)", "ok"},
        {"control_state", R"("granted":false,"scope":"app","reason":"user_declined")", "ok"},
        {"control_state", R"("granted":false,"scope":"app","reason":5)", "reason must be a string"},
        {"control_state", R"("granted":"false","scope":"app")", "granted must be a boolean"},
        {"control_state", R"("granted":false,"scope":"App")", "scope must be one of app, device"},
        {"mic_state", R"("on":true)", "ok"},
        {"mic_state", R"("on":true,"reason":null)", "ok"},
        {"mic_state", R"("on":true,"reason":false)", "reason must be a string"},
        {"end", "", "reason must be a string"},
        {"end", R"("reason":null)", "reason must be a string"},
        {"end", R"("reason":"")", "ok"},
        {"screen_paused", "", "reason must be a string"},
        {"text", R"("value":"hi")", "ok"},
        {"text", R"("value":1)", "value must be a string"},
        {"text", "", "value must be a string"},
        {"ack", R"("ref":"m-0","ok":true)", "ok"},
        {"ack", R"("ref":"m-0","ok":true,"error":null)", "ok"},
        {"ack", R"("ref":"m-0","ok":1)", "ok must be a boolean"},
        {"ack", R"("ok":"yes","error":3)", "ref must be a string"},
        {"ack", R"("ref":"m-0","ok":false,"error":[])", "error must be a string"},
        {"clipboard", R"("text":"x")", "ref must be a string"},
        {"clipboard", R"("ref":"m-0")", "text must be a string"},
        {"mic", R"("on":"true")", "on must be a boolean"},
        {"mic", R"("on":null)", "on must be a boolean"},
        {"mic", R"("on":0)", "on must be a boolean"},
    });
}

// A failing one-of text lists every allowed value in the catalogue's order, joined by ", ". A
// missing value fails the same way as a wrong one.
TEST(Catalogue, OneOfListsTheAllowedValues) {
    expectAll({
        {"control_request", R"("scope":"device")", "ok"},
        {"control_request", R"("scope":"all")", "scope must be one of app, device"},
        {"control_request", "", "scope must be one of app, device"},
        {"global", R"("action":"back")", "ok"},
        {"global", R"("action":"menu")",
         "action must be one of back, home, recents, notifications"},
        {"key", R"("key":"escape")", "ok"},
        {"key", R"("key":"F1")",
         "key must be one of backspace, delete, enter, tab, escape, left, right, up, down, home, "
         "end, word_left, word_right, word_backspace"},
        {"edit", R"("action":"cut")", "ok"},
        {"edit", R"("action":"paste")", "action must be one of select_all, copy, cut"},
    });
}

// Ranges are inclusive at both ends and take fractions: scroll's dx and dy lie in [-10000, 10000],
// pinch's scale in [0.2, 5]. In the row with x:2 and dx:99999, the x error is reported first. A
// pinch with no scale reports scale before reaching ms.
TEST(Catalogue, Ranges) {
    const std::string at = R"("x":0.5,"y":0.5,)";
    expectAll({
        {"scroll", at + R"("dx":-10000,"dy":10000)", "ok"},
        {"scroll", at + R"("dx":10000.5,"dy":0)", "dx must be a number in [-10000, 10000]"},
        {"scroll", at + R"("dx":-10001,"dy":0)", "dx must be a number in [-10000, 10000]"},
        {"scroll", at + R"("dx":0,"dy":"1")", "dy must be a number in [-10000, 10000]"},
        {"scroll", at + R"("dx":0)", "dy must be a number in [-10000, 10000]"},
        {"scroll", R"("x":2,"dx":99999)", "x must be a number in [0, 1]"},
        {"pinch", at + R"("scale":0.2,"ms":0)", "ok"},
        {"pinch", at + R"("scale":5,"ms":0)", "ok"},
        {"pinch", at + R"("scale":0.19,"ms":0)", "scale must be a number in [0.2, 5]"},
        {"pinch", at + R"("scale":5.0001,"ms":0)", "scale must be a number in [0.2, 5]"},
        {"pinch", at + R"("scale":2,"ms":0.5)", "ms must be a non-negative integer"},
        {"pinch", at + R"("ms":0)", "scale must be a number in [0.2, 5]"},
    });
}

TEST(Catalogue, TextLengthCountsUtf16CodeUnits) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 code units
    const std::string longer = "text longer than 8000";
    expectAll({
        {"clipboard_set", R"("text":)" + quoted(std::string(8000, 'a')), "ok"},
        {"clipboard_set", R"("text":)" + quoted(std::string(8001, 'a')), longer},
        {"clipboard_set", R"("text":)" + quoted(repeat(emoji, 4000)), "ok"},
        {"clipboard_set", R"("text":)" + quoted(repeat(emoji, 4000) + "a"), longer},
        {"clipboard_set", R"("text":)" + quoted(repeat(emoji, 3999) + "ab"), "ok"},
        {"clipboard_set", R"("text":)" + quoted(repeat("\xC3\xA9", 8000)), "ok"},        // é
        {"clipboard_set", R"("text":)" + quoted(repeat("\xE2\x82\xAC", 8001)), longer},  // €
        {"clipboard_set", R"("text":)" + quoted(repeat("\\u0061", 8000)), "ok"},
        {"clipboard_set", R"("text":)" + quoted(repeat("\\ud83d\\ude00", 4001)), longer},
        {"clipboard_set", R"("text":null)", "text must be a string"},
        {"clipboard_set", R"("text":5)", "text must be a string"},
        {"clipboard_set", "", "text must be a string"},
        {"clipboard", R"("ref":"m-0","text":)" + quoted(std::string(8001, 'a')), longer},
        {"text", R"("value":)" + quoted(repeat(emoji, 4000)), "ok"},
        {"text", R"("value":)" + quoted(repeat(emoji, 4000) + "a"), "value longer than 8000"},
        {"text", R"("value":)" + quoted(std::string(8001, 'a')), "value longer than 8000"},
    });
}

// Types with no declared fields ignore every extra member, even one whose name another type uses,
// such as text with a number value.
TEST(Catalogue, TypesWithoutFieldsAcceptAnyExtraField) {
    expectAll({
        {"clipboard_get", R"("x":"anything","text":5)", "ok"},
        {"file_request", R"("v2":[1,{"a":null}])", "ok"},
    });
}

}  // namespace
}  // namespace quorva::protocol
