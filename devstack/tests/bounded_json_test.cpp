/*
 * Checks that parseBoundedJson yields a value only for one complete JSON text that nests no deeper
 * than maxJsonDepth, and that accepted objects are readable.
 */
#include "rtc/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace quorva::devstack {
namespace {

// Builds depth empty arrays nested inside each other, e.g. nested(2) is "[[]]".
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(BoundedJson, RefusesMalformedTextAndNestingPastTheLimit) {
    // Wrapping nested(maxJsonDepth) in an object adds one level, so it is refused. Text after the
    // value and empty input are refused as well.
    const std::pair<std::string, bool> cases[] = {
        {R"({"a":1,"b":"x"})", true},
        {R"({"a":{"b":[1,2,{"c":null}]}})", true},
        {nested(maxJsonDepth), true},
        {nested(maxJsonDepth + 1), false},
        {nested(100'000), false},
        {"{\"a\":" + nested(maxJsonDepth) + "}", false},
        {R"({"a":1)", false},
        {R"({"a":1} trailing)", false},
        {"", false},
        {"null", true},
    };
    for (const auto& [text, accepted] : cases) {
        EXPECT_EQ(parseBoundedJson(text).has_value(), accepted) << text.substr(0, 60);
    }
    const auto object = parseBoundedJson(R"({"b":2,"a":{"c":[true]}})");
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["a"]["c"][0], true);
}

}  // namespace
}  // namespace quorva::devstack
