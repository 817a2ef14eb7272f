/*
 * Tests parsing of the ICE server JSON. Each entry's urls may be one string or a list, and the
 * optional username and credential stay with their own entry. An empty array gives no servers, and
 * malformed input throws IceServersError.
 */
#include "rtc/ice_servers.h"

#include <gtest/gtest.h>

namespace quorva::devstack {
namespace {

TEST(IceServersTest, EachEntryKeepsItsOwnUrlsAndCredentials) {
    const auto servers = parseIceServers(R"([
        {"urls": "stun:10.0.0.1:3478"},
        {"urls": ["turn:10.0.0.2:3478?transport=udp", "turns:relay.example:5349"],
         "username": "alice", "credential": "one"},
        {"urls": ["turn:10.0.0.3:3478"], "username": "bob", "credential": "two"}
    ])");
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].urls_size(), 1);
    EXPECT_TRUE(servers[0].username().empty());
    ASSERT_EQ(servers[1].urls_size(), 2);
    EXPECT_EQ(servers[1].urls(1), "turns:relay.example:5349");
    EXPECT_EQ(servers[1].username(), "alice");
    EXPECT_EQ(servers[1].credential(), "one");
    EXPECT_EQ(servers[2].username(), "bob");
    EXPECT_EQ(servers[2].credential(), "two");
    EXPECT_TRUE(parseIceServers("[]").empty());
}

TEST(IceServersTest, RefusesWhatNoClientCouldUseWithoutNamingCredentials) {
    // Refused: empty text, a non-array, non-object entries, missing or empty urls, a non-STUN/TURN
    // scheme, a TURN URL with no host, a non-string URL and a non-string credential.
    const char* const refused[] = {
        "",
        "{}",
        "[1]",
        R"([{"username": "u"}])",
        R"([{"urls": []}])",
        R"([{"urls": "http://10.0.0.1"}])",
        R"([{"urls": ["turn:"]}])",
        R"([{"urls": [3]}])",
        R"([{"urls": "turn:h", "credential": 7}])",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_THROW(parseIceServers(json), IceServersError);
    }
    // The credential has the wrong type, so parsing must throw, and the error text must not repeat
    // the credential's value.
    try {
        parseIceServers(R"([{"urls": "turn:h", "username": "u", "credential": ["s3cret"]}])");
        FAIL();
    } catch (const IceServersError& error) {
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorva::devstack
