// Building and writing messages: envelope order, ids, and what cannot be written.
#include "decode_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace quorva::protocol {
namespace {

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Checks the 8-4-4-4-12 form: hyphens at 8, 13, 18 and 23, lower-case hex elsewhere, '4' at 14 and
// one of 8, 9, a, b at 19. The size ASSERT returns first, so the indexing never runs past a short
// id.
void expectUuidV4(const std::string& id) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE(isLowerHex(id[i])) << id;
        }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

// The encoding starts with v, t and id, followed by the fields in insertion order rather than
// sorted. decodeResult must also accept it.
TEST(MakeMessage, PutsTheEnvelopeFirstAndTheFieldsInOrder) {
    const Json message = makeMessage("ack", Json{{"ref", "m-7"}, {"ok", true}});
    const std::string id = message["id"].get<std::string>();
    expectUuidV4(id);
    EXPECT_EQ(encodeMessage(message),
              R"({"v":1,"t":"ack","id":")" + id + R"(","ref":"m-7","ok":true})");
    EXPECT_EQ(test::decodeResult(encodeMessage(message)), "ok");
}

TEST(MakeMessage, WithoutFields) {
    // An empty object and a null Json both mean no fields, so only the three envelope keys are
    // written.
    for (const Json& none : {Json::object(), Json()}) {
        const Json message = makeMessage("clipboard_get", none);
        EXPECT_EQ(encodeMessage(message), R"({"v":1,"t":"clipboard_get","id":")" +
                                              message["id"].get<std::string>() + "\"}");
    }
    const Json message = makeMessage("file_request");
    // The default argument gives exactly v, t and id, and v is an integer rather than 1.0.
    EXPECT_EQ(message.size(), 3u);
    EXPECT_TRUE(message["v"].is_number_integer());
}

TEST(MakeMessage, AnEnvelopeFieldReplacesItsValueInPlace) {
    // Fields named like envelope keys overwrite the value but keep its place: v becomes 2 and
    // still comes first, t becomes "tap", and "a" follows id.
    const Json message = makeMessage("x", Json{{"a", 1}, {"t", "tap"}, {"v", 2}});
    EXPECT_EQ(encodeMessage(message),
              R"({"v":2,"t":"tap","id":")" + message["id"].get<std::string>() + R"(","a":1})");
}

// Arrays and plain strings are refused at build time with invalid_argument.
TEST(MakeMessage, RefusesFieldsThatAreNotAnObject) {
    EXPECT_THROW(makeMessage("tap", Json::array({1, 2})), std::invalid_argument);
    EXPECT_THROW(makeMessage("tap", Json("x")), std::invalid_argument);
}

TEST(MakeMessage, EveryIdIsAFreshVersion4Uuid) {
    std::set<std::string> ids;
    std::set<char> variants;
    // With 2000 ids none may repeat, and the variant digit must take all four of its values.
    for (int i = 0; i < 2000; ++i) {
        const std::string id = makeMessage("tap")["id"].get<std::string>();
        expectUuidV4(id);
        ids.insert(id);
        variants.insert(id[19]);
    }
    EXPECT_EQ(ids.size(), 2000u);
    // All four variant digits occur: the random bits around the fixed ones are used.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

// 2.0 keeps its ".0" so it stays a fraction, the largest uint64 is written in full, quote,
// backslash and newline are escaped, and the two-byte UTF-8 character is written as raw bytes.
TEST(EncodeMessage, WritesCompactJsonKeepingIntegersApartFromFractions) {
    Json message = Json::object();
    message["v"] = 1;
    message["f"] = 2.0;
    message["h"] = 0.5;
    message["big"] = std::numeric_limits<std::uint64_t>::max();
    message["s"] = "a\"\\\n\xC3\xA9";
    message["l"] = Json::array({nullptr, false, Json::object()});
    EXPECT_EQ(
        encodeMessage(message),
        "{\"v\":1,\"f\":2.0,\"h\":0.5,\"big\":18446744073709551615,\"s\":\"a\\\"\\\\\\n\xC3\xA9\","
        "\"l\":[null,false,{}]}");
}

TEST(EncodeMessage, RefusesWhatJsonCannotHold) {
    // makeMessage accepts each of these: malformed UTF-8, NaN, an infinity nested in an array, and
    // binary data. Only encodeMessage refuses them.
    const Json cases[] = {
        makeMessage("text", Json{{"value", "bad \xC3\x28 text"}}),
        makeMessage("tap", Json{{"x", std::nan("")}, {"y", 0}}),
        makeMessage("scroll", Json{{"n", {1, std::numeric_limits<double>::infinity()}}}),
        makeMessage("x", Json{{"b", Json::binary({1, 2, 3})}}),
    };
    for (const Json& message : cases) {
        EXPECT_THROW(encodeMessage(message), EncodeError);
    }
}

TEST(EncodeMessage, DecodingWhatWasEncodedGivesTheSameMessage) {
    const Json messages[] = {
        makeMessage("screen", Json{{"w", 2560}, {"h", 1600}, {"rotation", 0}, {"mode", "app"}}),
        makeMessage("control_state",
                    Json{{"granted", false}, {"scope", "device"}, {"reason", "user_declined"}}),
        makeMessage("clipboard", Json{{"ref", "m-1"},
                                      {"text",
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e \xF0\x9F\x98\x80\t\"x\""}}),
        makeMessage("mic_state", Json{{"on", true}}),
        makeMessage("ack", Json{{"ref", "m-2"}, {"ok", false}, {"error", "window_obscured"}}),
        makeMessage("end", Json{{"reason", "user_ended"}}),
        makeMessage("scroll", Json{{"x", 0.1}, {"y", 1}, {"dx", -0.5}, {"dy", 1e-7}}),
    };
    // Decoding then re-encoding must give the same message and identical bytes, so values such as
    // 1e-7, -0.5 and the four-byte emoji survive unchanged.
    for (const Json& message : messages) {
        const std::string bytes = encodeMessage(message);
        SCOPED_TRACE(bytes);
        const Parsed parsed = decodeMessage(bytes);
        // ASSERT ends the test before std::get could throw on a non-ok result.
        ASSERT_TRUE(std::holds_alternative<ParsedOk>(parsed));
        const auto& ok = std::get<ParsedOk>(parsed);
        EXPECT_EQ(ok.msg, message);
        EXPECT_EQ(ok.t(), message["t"]);
        EXPECT_EQ(ok.id(), message["id"]);
        EXPECT_EQ(encodeMessage(ok.msg), bytes);
    }
}

}  // namespace
}  // namespace quorva::protocol
