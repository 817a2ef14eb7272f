/*
 * Tests verifyAccessToken and signAccessToken against HS256 tokens built here with Qt's HMAC, so
 * the verifier is checked against an independent signer. Every token is checked against one fixed
 * clock, so nbf and exp offsets are exact. cases() builds a table of tokens, most of them one edit
 * away from a valid payload, each paired with the TokenError it must produce or with nullopt for
 * acceptance. The remaining tests check which claims are read back, what absent grants default to,
 * and that tokens from signAccessToken verify until shortly after their lifetime ends.
 */
#include "rtc/access_token.h"
#include "rtc/bounded_json.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorva::devstack {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;

// The key must equal the "iss" claim of validPayload; any other issuer yields unknownApiKey.
const ApiCredentials testCredentials{QStringLiteral("devkey"), QByteArray("s3cret-s3cret")};
const std::chrono::system_clock::time_point now{seconds(1'800'000'000)};
// Must stay equal to the seconds in now, because every nbf and exp below is an offset from it.
const long long nowS = 1'800'000'000;

// JWT segments use URL-safe base64 with the padding stripped.
QByteArray b64(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Produces header.payload.signature, where the signature is HMAC-SHA256 over the first two encoded
// segments joined by a dot, keyed with secret.
std::string sign(const Json& header, const Json& payload, const QByteArray& secret) {
    const QByteArray input = b64(QByteArray::fromStdString(header.dump())) + '.' +
                             b64(QByteArray::fromStdString(payload.dump()));
    const QByteArray mac =
        QMessageAuthenticationCode::hash(input, secret, QCryptographicHash::Sha256);
    return (input + '.' + b64(mac)).toStdString();
}

// Valid at now: nbf is 10 s before it, exp 600 s after it, and the video grant allows joining room
// "r1".
Json validPayload() {
    return {{"iss", "devkey"},   {"sub", "agent-7"},
            {"name", "Agent"},   {"nbf", nowS - 10},
            {"exp", nowS + 600}, {"video", {{"roomJoin", true}, {"room", "r1"}}}};
}

const Json jwtHeader = {{"alg", "HS256"}, {"typ", "JWT"}};

struct TokenCase {
    const char* name;
    std::string token;
    std::optional<TokenError> expected;  // nullopt: accepted
};

// Re-signs with the right secret after the edit, so the signature stays valid and only the edited
// claim can cause a rejection.
std::string with(std::function<void(Json&)> edit) {
    Json payload = validPayload();
    edit(payload);
    return sign(jwtHeader, payload, testCredentials.apiSecret);
}

std::vector<TokenCase> cases() {
    const std::string valid = sign(jwtHeader, validPayload(), testCredentials.apiSecret);
    std::string tampered = valid;
    // Flips the low bit of a character a few positions into the payload segment, leaving the
    // header intact, so only the signature check can fail.
    tampered[tampered.find('.') + 5] ^= 1;
    // The 59 s and 61 s expiry cases show a clock leeway of at least 59 s and under 61 s; nbf is
    // checked with a similar margin. A non-numeric exp is reported as missingExpiry, the same as
    // an absent one.
    return {
        {"valid", valid, std::nullopt},
        {"other secret", sign(jwtHeader, validPayload(), "other"), TokenError::badSignature},
        {"tampered payload", tampered, TokenError::badSignature},
        {"alg none", sign({{"alg", "none"}}, validPayload(), testCredentials.apiSecret),
         TokenError::unsupportedAlgorithm},
        {"alg HS512", sign({{"alg", "HS512"}}, validPayload(), testCredentials.apiSecret),
         TokenError::unsupportedAlgorithm},
        {"unknown key", with([](Json& p) { p["iss"] = "other"; }), TokenError::unknownApiKey},
        {"expired", with([](Json& p) { p["exp"] = nowS - 61; }), TokenError::expired},
        {"expired within leeway", with([](Json& p) { p["exp"] = nowS - 59; }), std::nullopt},
        {"not yet valid", with([](Json& p) { p["nbf"] = nowS + 61; }), TokenError::notYetValid},
        {"no expiry", with([](Json& p) { p.erase("exp"); }), TokenError::missingExpiry},
        {"expiry not a number", with([](Json& p) { p["exp"] = "soon"; }),
         TokenError::missingExpiry},
        {"no identity", with([](Json& p) { p.erase("sub"); }), TokenError::noIdentity},
        {"no video grant", with([](Json& p) { p.erase("video"); }), TokenError::noRoomJoin},
        {"roomJoin false", with([](Json& p) { p["video"]["roomJoin"] = false; }),
         TokenError::noRoomJoin},
        {"no room", with([](Json& p) { p["video"].erase("room"); }), TokenError::noRoom},
        {"two parts", "abc.def", TokenError::malformed},
        {"four parts", valid + ".x", TokenError::malformed},
        {"not base64", "a!b.c.d", TokenError::malformed},
        {"empty", "", TokenError::malformed},
        {"payload not json", (b64("{}") + '.' + b64("nope") + '.' + b64("x")).toStdString(),
         TokenError::malformed},
        {"nested past the limit", with([](Json& p) {
             // Wrapping the scalar maxJsonDepth times gives maxJsonDepth nested arrays; placing
             // them under "metadata" adds the payload object itself, one level over the limit. The
             // token is still correctly signed, so the rejection can only come from depth.
             Json deep = 1;
             for (int i = 0; i < maxJsonDepth; ++i) {
                 deep = Json::array({deep});
             }
             p["metadata"] = deep;
         }),
         TokenError::malformed},
    };
}

// ASSERT stops at the first case whose result is of the wrong kind; the case name is streamed so
// the failure can be identified.
TEST(AccessTokenTest, AcceptsOnlyValidTokens) {
    for (const TokenCase& c : cases()) {
        const auto result = verifyAccessToken(c.token, testCredentials, now);
        if (c.expected) {
            ASSERT_TRUE(std::holds_alternative<TokenError>(result)) << c.name;
            EXPECT_EQ(std::get<TokenError>(result), *c.expected) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<AccessClaims>(result)) << c.name;
        }
    }
}

// canPublish is set to false explicitly, while canSubscribe and canPublishData are left out to
// check their defaults.
TEST(AccessTokenTest, ReadsClaimsAndGrantDefaults) {
    const auto result = verifyAccessToken(with([](Json& p) {
                                              p["metadata"] = "m";
                                              p["attributes"] = {{"a", "b"}};
                                              p["video"]["canPublish"] = false;
                                              p["video"]["canPublishSources"] = {"screen_share"};
                                          }),
                                          testCredentials, now);
    ASSERT_TRUE(std::holds_alternative<AccessClaims>(result));
    const auto& claims = std::get<AccessClaims>(result);
    EXPECT_EQ(claims.identity, "agent-7");
    EXPECT_EQ(claims.name, "Agent");
    EXPECT_EQ(claims.metadata, "m");
    EXPECT_EQ(claims.attributes.at("a"), "b");
    EXPECT_EQ(claims.video.room, "r1");
    EXPECT_FALSE(claims.video.canPublish);
    EXPECT_TRUE(claims.video.canSubscribe);    // absent means allowed
    EXPECT_TRUE(claims.video.canPublishData);  // absent means allowed
    EXPECT_EQ(claims.video.canPublishSources, std::vector<std::string>{"screen_share"});
}

// With a 3600 s lifetime the token verifies at 3599 s; at 3661 s it is past expiry even allowing
// for the leeway. The same key with another secret must fail on the signature, not the key.
TEST(SignAccessToken, SignedTokensVerifyWithTheirClaimsUntilTheyExpire) {
    AccessClaims claims;
    claims.identity = "agent-ada";
    claims.name = "Ada";
    claims.video.room = "qs-1";
    claims.video.roomJoin = true;
    claims.video.canPublish = false;
    const std::string token = signAccessToken(claims, testCredentials, now, seconds(3600));

    const auto verified = verifyAccessToken(token, testCredentials, now + seconds(3599));
    ASSERT_TRUE(std::holds_alternative<AccessClaims>(verified));
    const auto& got = std::get<AccessClaims>(verified);
    EXPECT_EQ(got.identity, "agent-ada");
    EXPECT_EQ(got.name, "Ada");
    EXPECT_EQ(got.video.room, "qs-1");
    EXPECT_FALSE(got.video.canPublish);
    EXPECT_TRUE(got.video.canPublishData);
    EXPECT_EQ(std::get<TokenError>(verifyAccessToken(token, testCredentials, now + seconds(3661))),
              TokenError::expired);
    const ApiCredentials otherSecret{testCredentials.apiKey, QByteArray("another-secret")};
    EXPECT_EQ(std::get<TokenError>(verifyAccessToken(token, otherSecret, now)),
              TokenError::badSignature);
}

}  // namespace
}  // namespace quorva::devstack
