/*
 * Unit checks of signalUrl, validateUrl and isLoopbackHost on plain QUrl values, with no network.
 * A table of given URLs covers several cases: http becoming ws and https becoming wss in any
 * letter case, spaces and trailing slashes trimmed, rtc appended to the path, and other schemes or
 * hostless input refused. A second case reads the query items signalUrl adds and the validate URL
 * derived from the result. A third sorts hosts into loopback and not.
 */
#include "client/livekit_url.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace quorva::livekit {
namespace {

// One table row: the raw input and the expected signal URL, compared after the query is stripped.
struct UrlCase {
    const char* given;
    const char* signal;  // without the query; empty: refused
};

TEST(SignalUrl, AcceptsTheSchemesLiveKitsSdksAccept) {
    const UrlCase cases[] = {
        {"ws://127.0.0.1:7880", "ws://127.0.0.1:7880/rtc"},
        {"wss://example.livekit.cloud", "wss://example.livekit.cloud/rtc"},
        {"http://127.0.0.1:7880", "ws://127.0.0.1:7880/rtc"},
        {"https://example.livekit.cloud/", "wss://example.livekit.cloud/rtc"},
        {"HTTPS://example.livekit.cloud/base//", "wss://example.livekit.cloud/base/rtc"},
        {" wss://host:443/livekit ", "wss://host:443/livekit/rtc"},
        {"ftp://host", ""},
        {"host:7880", ""},
        {"ws://", ""},
        {"", ""},
    };
    for (const UrlCase& c : cases) {
        const auto url = signalUrl(QString::fromUtf8(c.given), {});
        // An empty expectation is detected by its first character and means signalUrl must return
        // no value, so the comparison below is skipped.
        if (*c.signal == '\0') {
            EXPECT_FALSE(url.has_value()) << c.given;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.given;
        // RemoveQuery drops the query items signalUrl attaches, which the next case checks
        // separately, so only scheme, host, port and path are compared here.
        EXPECT_EQ(url->toString(QUrl::RemoveQuery).toStdString(), c.signal) << c.given;
    }
}

TEST(SignalUrl, NamesTheClientAndAsksForThePlainStreamForm) {
    ClientIdentity client;
    client.version = QStringLiteral("0.1.2");
    // The given URL carries its own query item, which must not survive: only the items signalUrl
    // adds are present.
    const auto url = signalUrl(QStringLiteral("wss://host?ignored=1"), client);
    ASSERT_TRUE(url.has_value());
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("sdk")), QStringLiteral("cpp"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("version")), QStringLiteral("0.1.2"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("auto_subscribe")), QStringLiteral("0"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("disable_ice_lite")), QStringLiteral("1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("client_protocol")), QStringLiteral("0"));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("ignored")));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("access_token")))
        << "the token travels in the Authorization header";
    EXPECT_EQ(validateUrl(*url).toString(QUrl::RemoveQuery),
              QStringLiteral("https://host/rtc/validate"));
}

TEST(SignalUrl, KnowsLoopbackHosts) {
    EXPECT_TRUE(isLoopbackHost(QUrl(QStringLiteral("ws://127.0.0.1:7880"))));
    EXPECT_TRUE(isLoopbackHost(QUrl(QStringLiteral("ws://localhost:7880"))));
    EXPECT_TRUE(isLoopbackHost(QUrl(QStringLiteral("ws://[::1]:7880"))));
    EXPECT_FALSE(isLoopbackHost(QUrl(QStringLiteral("ws://10.77.0.1:7880"))));
    EXPECT_FALSE(isLoopbackHost(QUrl(QStringLiteral("wss://example.livekit.cloud"))));
}

}  // namespace
}  // namespace quorva::livekit
