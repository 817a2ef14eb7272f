// The envelope checks of decodeMessage: their order and their texts.
#include "decode_result.h"

#include <gtest/gtest.h>

#include <string>

namespace quorva::protocol {
namespace {

using test::decodeResult;
using test::printable;

// One payload and its expected result: "ok" or the exact error text.
struct DecodeCase {
    std::string payload;
    std::string expected;  // "ok" or the error text
};

void expectAll(const std::vector<DecodeCase>& cases) {
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(printable(payload));
        EXPECT_EQ(decodeResult(payload), expected);
    }
}

// A tap that passes every check; the refusal cases build on it.
const std::string validTap = R"({"v":1,"t":"tap","id":"a1","x":0.5,"y":0.5})";

// A payload passes only as exactly one JSON text, optionally surrounded by space, CR, LF or tab.
// Empty or blank input, trailing text, two texts in a row, single quotes, hex, NaN, comments, a
// raw tab inside a string, a byte-order mark and a NUL byte are all refused. The length 17 keeps
// the embedded NUL, which a C string would stop at.
TEST(DecodeMessage, RefusesWhatIsNotOneJsonText) {
    expectAll({
        {"", "not JSON"},
        {"   \n", "not JSON"},
        {"{", "not JSON"},
        {"{\"v\":1,}", "not JSON"},
        {validTap + " x", "not JSON"},
        {validTap + validTap, "not JSON"},
        {"{'v':1}", "not JSON"},
        {"{\"v\":1,\"t\":\"tap\",\"id\":\"a\",\"x\":0x1}", "not JSON"},
        {"{\"v\":NaN}", "not JSON"},
        {"{\"v\":1} // comment", "not JSON"},
        {"{\"v\":\"a\tb\"}", "not JSON"},         // raw control character inside a string
        {"\xEF\xBB\xBF" + validTap, "not JSON"},  // byte-order mark
        {std::string("{\"v\":1,\0\"t\":\"tap\"}", 17), "not JSON"},
        {" \r\n\t" + validTap + " \r\n\t", "ok"},
    });
}

TEST(DecodeMessage, RefusesInvalidUtf8Anywhere) {
    const std::string head = R"({"v":1,"t":"text","id":"a1","value":")";
    expectAll({
        {"\xFF", "not JSON"},
        {head + "caf\xC3\xA9\"}", "ok"},                 // é
        {head + "\xE2\x82\xAC\"}", "ok"},                // €
        {head + "\xF0\x9F\x98\x80\"}", "ok"},            // 😀
        {head + "\xF4\x8F\xBF\xBF\"}", "ok"},            // U+10FFFF
        {head + "\xC3\x28\"}", "not JSON"},              // bad continuation
        {head + "\xC0\xAF\"}", "not JSON"},              // overlong '/'
        {head + "\xE0\x80\xAF\"}", "not JSON"},          // overlong, three bytes
        {head + "\xF0\x80\x80\xAF\"}", "not JSON"},      // overlong, four bytes
        {head + "\xED\xA0\x80\"}", "not JSON"},          // encoded surrogate U+D800
        {head + "\xF4\x90\x80\x80\"}", "not JSON"},      // above U+10FFFF
        {head + "\xF8\x88\x80\x80\x80\"}", "not JSON"},  // five-byte form
        {head + "\x80\"}", "not JSON"},                  // lone continuation byte
        {head + "\xE2\x82\"}", "not JSON"},              // truncated sequence
        {head + "abc\xE2\x82", "not JSON"},              // truncated at the very end
        {R"({"v":1,"t":"clipboard_get","id":"a1","k)"
         "\xFE"
         R"(":1})",
         "not JSON"},  // in a key
        {R"({"v":1,"t":"clipboard_get","id":"a1"} )"
         "\xC3\xA9",
         "not JSON"},  // after the value
        {head + R"(\ud800")"
                "}",
         "not JSON"},  // escaped lone surrogate
        {head + R"(\udc00\ud800")"
                "}",
         "not JSON"},  // escaped surrogates in the wrong order
        {head + R"(\ud83d\ude00")"
                "}",
         "ok"},  // escaped surrogate pair
    });
}

// The object check comes first. {} passes it and then fails on the version, because the missing v
// reads as null.
TEST(DecodeMessage, RequiresAnObject) {
    expectAll({
        {"[1]", "message must be a JSON object"},
        {"[]", "message must be a JSON object"},
        {R"("tap")", "message must be a JSON object"},
        {"1", "message must be a JSON object"},
        {"null", "message must be a JSON object"},
        {"true", "message must be a JSON object"},
        {"{}", "unsupported version null"},
    });
}

// v must equal 1 as a number, so 1.0 and 10e-1 pass but the string "1" does not. Strings are
// printed bare, so "1" shows as 1 and "" shows nothing. 1E2 has an exponent, so it reads as a
// fraction and prints as 100.0. The 30-digit literal is too long for 64 bits, so it prints as
// 1e+29. The 64-bit extremes print as integers.
TEST(DecodeMessage, ChecksTheVersionBeforeIdAndType) {
    expectAll({
        {R"({"v":2})", "unsupported version 2"},
        {R"({"v":2,"t":"zoom"})", "unsupported version 2"},
        {R"({"t":"tap","id":"a1","x":0,"y":0})", "unsupported version null"},
        {R"({"v":null,"t":"tap","id":"a1","x":0,"y":0})", "unsupported version null"},
        {R"({"v":"1","t":"tap","id":"a1","x":0,"y":0})", "unsupported version 1"},
        {R"({"v":"","t":"tap","id":"a1","x":0,"y":0})", "unsupported version "},
        {R"({"v":true})", "unsupported version true"},
        {R"({"v":false})", "unsupported version false"},
        {R"({"v":-3})", "unsupported version -3"},
        {R"({"v":0})", "unsupported version 0"},
        {R"({"v":18446744073709551615})", "unsupported version 18446744073709551615"},
        {R"({"v":-9223372036854775808})", "unsupported version -9223372036854775808"},
        // Fractions, lists and objects appear as compact JSON text.
        {R"({"v":1.5})", "unsupported version 1.5"},
        {R"({"v":2.0})", "unsupported version 2.0"},
        {R"({"v":1E2})", "unsupported version 100.0"},
        {R"({"v":100000000000000000000000000000})", "unsupported version 1e+29"},
        {R"({"v":[1, "a"]})", R"(unsupported version [1,"a"])"},
        {R"({"v":{"n": 1}})", R"(unsupported version {"n":1})"},
        {R"({"v":1.0,"t":"tap","id":"a1","x":0,"y":0})", "ok"},
        {R"({"v":10e-1,"t":"tap","id":"a1","x":0,"y":0})", "ok"},
        {R"({"v":1,"t":"tap","id":"a1","x":0,"y":0})", "ok"},
    });
}

// Only an empty or non-string id fails, so a single space is accepted. With "zoom" as the type,
// the id error is still reported first.
TEST(DecodeMessage, ChecksTheIdBeforeTheType) {
    expectAll({
        {R"({"v":1,"t":"tap","x":0,"y":0})", "id must be a non-empty string"},
        {R"({"v":1,"t":"tap","id":"","x":0,"y":0})", "id must be a non-empty string"},
        {R"({"v":1,"t":"tap","id":7,"x":0,"y":0})", "id must be a non-empty string"},
        {R"({"v":1,"t":"tap","id":null,"x":0,"y":0})", "id must be a non-empty string"},
        {R"({"v":1,"t":"zoom","id":["a"]})", "id must be a non-empty string"},
        {R"({"v":1,"t":"tap","id":" ","x":0,"y":0})", "ok"},
    });
}

TEST(DecodeMessage, ChecksTheTypeAgainstTheCatalogue) {
    expectAll({
        {R"({"v":1,"id":"a1","t":"zoom"})", "unknown type zoom"},
        {R"({"v":1,"id":"a1"})", "unknown type null"},
        {R"({"v":1,"id":"a1","t":null})", "unknown type null"},
        {R"({"v":1,"id":"a1","t":"Tap"})", "unknown type Tap"},
        {R"({"v":1,"id":"a1","t":"tap "})", "unknown type tap "},
        {R"({"v":1,"id":"a1","t":""})", "unknown type "},
        {R"({"v":1,"id":"a1","t":3})", "unknown type 3"},
        {R"({"v":1,"id":"a1","t":0.25})", "unknown type 0.25"},
        {R"({"v":1,"id":"a1","t":true})", "unknown type true"},
        {R"({"v":1,"id":"a1","t":["tap"]})", R"(unknown type ["tap"])"},
        {R"({"v":1,"id":"a1","t":"a\nb"})", "unknown type a\nb"},
        {R"({"v":1,"id":"a1","t":"\u00e9"})", "unknown type \xC3\xA9"},
    });
}

// Unknown members are kept in their original order, and dump reproduces the input. The list keeps
// 1 as an integer and 2.5 as a float.
TEST(DecodeMessage, KeepsFieldsTheCatalogueDoesNotName) {
    const Parsed parsed =
        decodeMessage(R"({"v":1,"t":"clipboard_get","id":"c-1","extra":{"n":[1,2.5]},"z":null})");
    ASSERT_TRUE(std::holds_alternative<ParsedOk>(parsed));
    const auto& ok = std::get<ParsedOk>(parsed);
    EXPECT_EQ(ok.t(), "clipboard_get");
    EXPECT_EQ(ok.id(), "c-1");
    EXPECT_EQ(ok.msg.dump(),
              R"({"v":1,"t":"clipboard_get","id":"c-1","extra":{"n":[1,2.5]},"z":null})");
    EXPECT_TRUE(ok.msg["extra"]["n"][0].is_number_integer());
    EXPECT_TRUE(ok.msg["extra"]["n"][1].is_number_float());
}

// A repeated key keeps its first place and takes the last value, in small objects and in
// large ones (where keys are found through an index).
TEST(DecodeMessage, RepeatedKeysTakeTheLastValueInTheFirstPlace) {
    // The first row is accepted because the later v:1 replaces the earlier v:2. In the second, the
    // later x:7 replaces the valid x:0 and fails.
    expectAll({
        {R"({"v":2,"t":"tap","id":"a1","x":0,"y":0,"v":1})", "ok"},
        {R"({"v":1,"t":"tap","id":"a1","x":0,"y":0,"x":7})", "x must be a number in [0, 1]"},
    });

    // 100 extra keys k0…k99 make the object large, then k5 and v are repeated at the end, with v
    // set to 3.
    std::string big = R"({"v":1,"t":"clipboard_get","id":"a1")";
    for (int i = 0; i < 100; ++i) {
        big += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    big += R"(,"k5":"last","v":3})";
    EXPECT_EQ(decodeResult(big), "unsupported version 3");
    // Replaces the 3 just before the closing brace with 1, so the version check passes.
    big.replace(big.size() - 2, 1, "1");
    const Parsed parsed = decodeMessage(big);
    ASSERT_TRUE(std::holds_alternative<ParsedOk>(parsed));
    const Json& msg = std::get<ParsedOk>(parsed).msg;
    // 3 envelope keys plus k0…k99 make 103; the repeated k5 and v add no members.
    EXPECT_EQ(msg.size(), 103u);
    EXPECT_EQ(msg["k5"], "last");
    // v, t, id and k0…k4 take positions 0 to 7, so k5 at 8 is its first place, now holding "last".
    EXPECT_EQ(std::next(msg.begin(), 8).key(), "k5");
    EXPECT_EQ(msg.begin().key(), "v");
}

// nested(n) wraps n lists inside the message object, giving depth n+1. So 127 lists reach depth
// 128 and pass, while 128 lists reach depth 129 and are refused. 100000 unclosed brackets or
// braces must also end as "not JSON".
TEST(DecodeMessage, LimitsNestingDepth) {
    const auto nested = [](std::size_t levels) {
        return R"({"v":1,"t":"clipboard_get","id":"a1","deep":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    // The message object is the first level.
    expectAll({
        {nested(maxNestingDepth - 1), "ok"},
        {nested(maxNestingDepth), "not JSON"},
        {nested(100000), "not JSON"},
        {std::string(100000, '['), "not JSON"},
        {std::string(100000, '{'), "not JSON"},
    });
}

// A number that overflows a double is refused: 1e400, and 400 nines (about 1e400). A number that
// underflows to 0, the largest double, and 300 nines all pass; the 300-digit literal reads as a
// fraction because it exceeds 64 bits.
TEST(DecodeMessage, NumbersBeyondTheRangeOfADoubleAreNotJson) {
    const std::string head = R"({"v":1,"t":"clipboard_get","id":"a1","n":)";
    expectAll({
        {head + "1e400}", "not JSON"},
        {head + "-1e400}", "not JSON"},
        {head + std::string(400, '9') + "}", "not JSON"},
        {head + "1e-400}", "ok"},  // underflows to zero, which is representable
        {head + "1.7976931348623157e308}", "ok"},
        {head + std::string(300, '9') + "}", "ok"},
    });
}

// A message with 100000 extra keys and one with a 200001-element list both decode. Removing the
// final brace makes the second not JSON.
TEST(DecodeMessage, HandlesLargePackets) {
    std::string manyKeys = R"({"v":1,"t":"clipboard_get","id":"a1")";
    for (int i = 0; i < 100000; ++i) {
        manyKeys += ",\"key" + std::to_string(i) + "\":0";
    }
    manyKeys += "}";
    std::string longArray = R"({"v":1,"t":"clipboard_get","id":"a1","a":[)";
    for (int i = 0; i < 200000; ++i) {
        longArray += "1,";
    }
    longArray += "1]}";
    expectAll({
        {manyKeys, "ok"},
        {longArray, "ok"},
        {longArray.substr(0, longArray.size() - 1), "not JSON"},
    });
}

}  // namespace
}  // namespace quorva::protocol
