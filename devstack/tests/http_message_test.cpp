/*
 * Tests the HTTP/1.x request head parser and the response serializer. A table of raw heads goes to
 * parseRequestHead with a 1024-byte head limit and a 100-byte body limit, and each result must be
 * parsed, need more data, or be refused with a given status. A further test reads the decoded
 * path, the query, trimmed headers and the body length out of one full request. Another checks the
 * exact bytes of a serialized text response.
 */
#include "http/http_message.h"

#include <gtest/gtest.h>

namespace quorva::devstack {
namespace {

constexpr qsizetype maxHead = 1024;
constexpr qsizetype maxBody = 100;

struct HeadCase {
    const char* name;
    QByteArray bytes;
    int expectedStatus;  // 0: parsed, -1: needs more data, otherwise BadRequest status
};

// gtest calls this to print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const HeadCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ParseHeadTest, ClassifiesHead) {
    const HeadCase& c = GetParam();
    // The 413 and 431 cases depend on these two limits: 100 body bytes and 1024 head bytes.
    const auto result = parseRequestHead(c.bytes, maxHead, maxBody);
    if (c.expectedStatus == 0) {
        EXPECT_TRUE(std::holds_alternative<ParsedHead>(result)) << c.name;
    } else if (c.expectedStatus == -1) {
        EXPECT_TRUE(std::holds_alternative<NeedMoreData>(result)) << c.name;
    } else {
        ASSERT_TRUE(std::holds_alternative<BadRequest>(result)) << c.name;
        EXPECT_EQ(std::get<BadRequest>(result).status, c.expectedStatus) << c.name;
    }
}

// Bare LF line ends count as incomplete rather than malformed, because only CRLF CRLF ends a head.
// A Content-Length of 101 is one over maxBody. The last head has over 2000 bytes and no end, so it
// passes maxHead and is refused with 431 instead of waiting for more.
INSTANTIATE_TEST_SUITE_P(
    Heads, ParseHeadTest,
    ::testing::Values(
        HeadCase{"simple get", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        HeadCase{"no headers", "GET /rtc HTTP/1.0\r\n\r\n", 0},
        HeadCase{"incomplete", "GET / HTTP/1.1\r\nHost: x\r\n", -1}, HeadCase{"empty", "", -1},
        HeadCase{"bare LF line ends", "GET / HTTP/1.1\nHost: x\n\n", -1},
        HeadCase{"LF inside a header", "GET / HTTP/1.1\r\nHost: x\nEvil: y\r\n\r\n", 400},
        HeadCase{"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
        HeadCase{"unknown version", "GET / HTTP/2.0\r\n\r\n", 400},
        HeadCase{"extra space", "GET  / HTTP/1.1\r\n\r\n", 400},
        HeadCase{"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        HeadCase{"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
        HeadCase{"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        HeadCase{"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        HeadCase{"body too large", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
        HeadCase{"bad length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        HeadCase{"conflicting lengths",
                 "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        HeadCase{"head too large", "GET / HTTP/1.1\r\nA: " + QByteArray(2000, 'a'), 431}),
    [](const auto& info) {
        // Parameterized test names may hold only letters, digits and underscores, so every other
        // character becomes '_'; for example "bare LF line ends" becomes "bare_LF_line_ends".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

TEST(ParseHeadTest, ReadsPathQueryHeadersAndBodyLength) {
    const QByteArray head =
        "GET /rtc%2Fx?access_token=a.b.c&capabilities=CAP_A%2CCAP_B HTTP/1.1\r\n"
        "Host: 10.0.0.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n"
        "Authorization:   Bearer t  \r\nContent-Length: 5\r\n\r\nhello";
    const auto result = parseRequestHead(head, maxHead, maxBody);
    ASSERT_TRUE(std::holds_alternative<ParsedHead>(result));
    const ParsedHead& parsed = std::get<ParsedHead>(result);
    EXPECT_EQ(parsed.request.method, "GET");
    // The path comes back percent-decoded: %2F turns into '/', giving /rtc/x.
    EXPECT_EQ(parsed.request.path, QStringLiteral("/rtc/x"));
    EXPECT_EQ(parsed.request.query.queryItemValue("access_token"), QStringLiteral("a.b.c"));
    // FullyDecoded is asked for so that %2C comes back as a comma.
    EXPECT_EQ(parsed.request.query.queryItemValue("capabilities", QUrl::FullyDecoded),
              QStringLiteral("CAP_A,CAP_B"));
    // Header lookup ignores case, and the spaces around "   Bearer t  " are trimmed from the
    // value.
    EXPECT_EQ(parsed.request.header("authorization"), QByteArray("Bearer t"));
    // Connection holds a comma list and Upgrade is spelled "WebSocket", yet the request still
    // counts as an upgrade.
    EXPECT_TRUE(parsed.request.isWebSocketUpgrade());
    EXPECT_EQ(parsed.contentLength, 5);
    // headSize ends just after the blank line, so it leaves out the 5 body bytes that are already
    // in the buffer.
    EXPECT_EQ(parsed.headSize, head.size() - 5);
}

TEST(HttpResponseTest, SerializesStatusHeadersAndBody) {
    const QByteArray bytes =
        HttpResponse::text(404, "nope").withHeader("Access-Control-Allow-Origin", "*").serialize();
    // The response adds its own Content-Type, Content-Length and Connection: close first, and
    // headers added with withHeader follow them.
    EXPECT_EQ(bytes,
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 4\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
              "nope");
}

}  // namespace
}  // namespace quorva::devstack
