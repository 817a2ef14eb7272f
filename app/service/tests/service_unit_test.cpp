// The pure parts of the service layer: error texts, the downloads area, version order.
#include "quorva/build_config.h"
#include "session_api.h"
#include "update_check.h"

#include <gtest/gtest.h>
#include <QRegularExpression>

namespace quorva {
namespace {

// Each case checks that toString() and what() give the same text, and that status() and body()
// return the constructor's arguments unchanged even when the text form cleans or cuts them.
TEST(SessionApiError, TextFormNamesStatusAndBodyWhenThereIsOne) {
    struct Case {
        int status;
        QString body;
        QString text;
    };
    // In the case of 199 'a' plus two emoji, the limit counts code points: those 201 characters
    // become 199 plus "…", though each emoji is two UTF-16 units. In the emoji-first case the body
    // is exactly 200 characters and stays whole.
    const Case cases[] = {
        {503, "busy", "HTTP 503: busy"},
        {500, "", "HTTP 500"},
        {426, R"({"error":"update_required"})", R"(HTTP 426: {"error":"update_required"})"},
        {300, "ünïcode", "HTTP 300: ünïcode"},
        // One line of plain text: controls and white space runs become one space.
        {502, "\n <h1>Bad\r\n\tGateway</h1>\x7f\u0085end \n", "HTTP 502: <h1>Bad Gateway</h1> end"},
        {500, " \r\n\t ", "HTTP 500"},
        // Bidirectional formatting cannot turn the text around.
        {403, "\u202Egnp.exe\u202C \u2066x\u2069\u200F", "HTTP 403: gnp.exe x"},
        // At most 200 characters, counted as characters, not UTF-16 units.
        {500, QString(200, 'a'), "HTTP 500: " + QString(200, 'a')},
        {500, QString(201, 'a'), "HTTP 500: " + QString(199, 'a') + "…"},
        {500, QString(199, 'a') + "😀😀", "HTTP 500: " + QString(199, 'a') + "…"},
        {500, "😀" + QString(199, 'a'), "HTTP 500: 😀" + QString(199, 'a')},
        {500, QString(100'000, 'b'), "HTTP 500: " + QString(199, 'b') + "…"},
    };
    for (const auto& c : cases) {
        const SessionApiError error(c.status, c.body);
        EXPECT_EQ(error.toString(), c.text);
        EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.body(), c.body);
    }
}

// The rule for every URL a token travels to: the API base and the LiveKit URL.
TEST(SecureOrLoopback, PlainSchemesOnlyToThisMachine) {
    // Scheme and host match regardless of case, as the upper-case WSS and LOCALHOST entries show.
    const char* const allowed[] = {
        "https://support.example.com/api",
        "wss://lk.example.com",
        "WSS://LK.example.com/x",
        "http://127.0.0.1:7880/api",
        "ws://127.0.0.1:7880",
        "ws://localhost",
        "ws://LOCALHOST:7880",
        "ws://[::1]:7880",
        "http://[::1]/api",
    };
    const char* const refused[] = {
        "ws://lk.example.com",
        "http://support.example.com/api",
        "ws://10.77.0.1:7880",
        "ws://192.168.1.20:7880",
        "ws://127.0.0.2:7880",
        "ws://[::2]:7880",
        "ws://127.0.0.1@evil.example",
        "ws://127.0.0.1.evil.example",
        "ws://localhost.evil.example",
        "ftp://127.0.0.1",
        "file:///tmp/x",
        "127.0.0.1:7880",
        "wss://",
        "ws:///rtc",
        "",
    };
    // StrictMode makes QUrl mark malformed input invalid instead of correcting it, so the rule
    // sees the URL as written.
    for (const char* url : allowed) {
        EXPECT_TRUE(isSecureOrLoopback(QUrl(url, QUrl::StrictMode))) << url;
    }
    for (const char* url : refused) {
        EXPECT_FALSE(isSecureOrLoopback(QUrl(url, QUrl::StrictMode))) << url;
    }
}

TEST(UpdateCheck, DownloadsAreaSitsBesideTheApi) {
    struct Case {
        const char* api;
        const char* downloads;
        const char* latest;
    };
    // Only a last path segment that is exactly "api" is replaced by "downloads/". A trailing slash
    // is ignored and a prefix such as /support is kept, while "apis" is not replaced, so downloads
    // goes under it. latest adds "latest/" and then platformName.
    const Case cases[] = {
        {"https://s.example.com/api", "https://s.example.com/downloads/",
         "https://s.example.com/downloads/latest/"},
        {"https://s.example.com/api/", "https://s.example.com/downloads/",
         "https://s.example.com/downloads/latest/"},
        {"https://s.example.com:8443/support/api", "https://s.example.com:8443/support/downloads/",
         "https://s.example.com:8443/support/downloads/latest/"},
        {"https://s.example.com/apis", "https://s.example.com/apis/downloads/",
         "https://s.example.com/apis/downloads/latest/"},
        {"http://127.0.0.1:7880/api", "http://127.0.0.1:7880/downloads/",
         "http://127.0.0.1:7880/downloads/latest/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloadsBase(QUrl(c.api)).toString(), c.downloads) << c.api;
        EXPECT_EQ(latestDownload(QUrl(c.api)).toString(), QString(c.latest) + platformName)
            << c.api;
    }
}

// Links the build's version constants: currentVersion is dotted digits and appVersion is
// currentVersion with "desktop-" in front. compareVersions with one argument gives 0 for
// currentVersion, and the default downloadsBase comes from apiBaseUrl.
TEST(UpdateCheck, DefaultsComeFromTheBuild) {
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"))
                    .match(QString::fromLatin1(currentVersion))
                    .hasMatch())
        << currentVersion;
    EXPECT_EQ(std::string(appVersion), std::string("desktop-") + currentVersion);
    EXPECT_EQ(compareVersions(QString::fromLatin1(currentVersion)), 0);
    EXPECT_EQ(downloadsBase(), downloadsBase(QUrl(apiBaseUrl)));
}

TEST(UpdateCheck, VersionsCompareNumberByNumber) {
    struct Case {
        const char* version;
        int expected;  // against 0.1.2, any fixed version
    };
    const Case cases[] = {
        {"0.1.2", 0},
        {"0.1.2.0", 0},
        {"0.1.2.0.0", 0},
        {" 0.1.2\n", 0},
        {"0.1", -1},
        {"0.1.1", -1},
        {"0.0.9", -1},
        {"", -1},
        {"0.1.3", 1},
        {"0.1.10", 1},
        {"1.0", 1},
        {"0.1.2.1", 1},
        {"00.1.3", 1},
        {"0.2", 1},
        // Parts that are not numbers, or too large for 64 bits, count as 0.
        {"0.1.x", -1},
        {"0.1.2.x", 0},
        {"0.1.99999999999999999999", -1},
        {"0.1.9223372036854775807", 1},
    };
    // 0.1.99999999999999999999 reads as 0.1.0 and so sorts below, while 9223372036854775807, the
    // largest signed 64-bit value, still reads as a number and sorts above.
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.version), QStringLiteral("0.1.2")),
                  c.expected)
            << c.version;
    }
    // Parts compare as numbers, not text: 2 is below 10 although "2" sorts after "10" as a string.
    EXPECT_EQ(compareVersions("2.0", "10.0"), -1);
}

}  // namespace
}  // namespace quorva
