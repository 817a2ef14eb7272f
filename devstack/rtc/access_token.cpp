/*
 * Verifies and signs HS256 JSON Web Tokens in the shape of LiveKit access tokens.
 * verifyAccessToken splits the token at its two dots, base64url-decodes the three parts and parses
 * header and payload with the depth-bounded reader. It then checks the algorithm, the issuer and
 * the HMAC-SHA256 signature, then the time claims, and only then copies the claims and refuses
 * what the requested use lacks. signAccessToken writes the same fields the other way round, so the
 * same credentials verify its output. The small readers return a fallback for a wrong type, so a
 * wrongly typed field acts as if absent.
 */
#include "rtc/access_token.h"

#include "rtc/bounded_json.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

#include <optional>

namespace quorva::devstack {

namespace {

using Json = nlohmann::json;
// Applied on both sides: a token still counts 60 s after its exp and already counts 60 s before
// its nbf.
constexpr std::chrono::seconds leeway{60};

// AbortOnBase64DecodingErrors makes any character outside the URL-safe alphabet a failure instead
// of being skipped; trailing padding is not required.
std::optional<QByteArray> base64UrlDecode(std::string_view text) {
    const QByteArray input(text.data(), static_cast<qsizetype>(text.size()));
    auto result = QByteArray::fromBase64Encoding(
        input, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                   QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

// A token's parts are read before its signature is checked: they are anyone's bytes.
std::optional<Json> parseObject(const QByteArray& bytes) {
    std::optional<Json> value = parseBoundedJson(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

// Unpadded URL-safe base64, the form JWT parts use and base64UrlDecode reads back.
QByteArray base64UrlEncode(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A missing key and a non-string value both give the fallback, so a numeric "sub" reads as empty.
std::string stringOr(const Json& object, const char* key, std::string fallback = {}) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool boolOr(const Json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Any JSON number is accepted and read as a double, so 1000 and 1000.5 both work as times.
std::optional<double> numericDate(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

}  // namespace

// The return after the switch covers values outside the enumeration, such as one cast from an
// integer.
std::string_view describe(TokenError error) {
    switch (error) {
        case TokenError::malformed:
            return "malformed token";
        case TokenError::unsupportedAlgorithm:
            return "unsupported token algorithm";
        case TokenError::unknownApiKey:
            return "unknown API key";
        case TokenError::badSignature:
            return "invalid token signature";
        case TokenError::expired:
            return "token expired";
        case TokenError::notYetValid:
            return "token not valid yet";
        case TokenError::missingExpiry:
            return "token has no expiry";
        case TokenError::noIdentity:
            return "token has no identity";
        case TokenError::noRoomJoin:
            return "token does not grant joining a room";
        case TokenError::noRoom:
            return "token names no room";
    }
    return "invalid token";
}

std::variant<AccessClaims, TokenError> verifyAccessToken(std::string_view token,
                                                         const ApiCredentials& credentials,
                                                         TimePoint now, TokenUse use) {
    // Exactly two dots are required: "a.b.c" passes, "a.b" fails because secondDot is npos, and
    // "a.b.c.d" fails on the third find.
    const size_t firstDot = token.find('.');
    const size_t secondDot =
        firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != token.npos) {
        return TokenError::malformed;
    }
    // The substr lengths follow from the dots: for "aa.bbb.c", firstDot 2 and secondDot 6 give
    // "aa", "bbb" (length 6 - 2 - 1 = 3) and "c".
    const auto headerBytes = base64UrlDecode(token.substr(0, firstDot));
    const auto payloadBytes = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    const auto signature = base64UrlDecode(token.substr(secondDot + 1));
    if (!headerBytes || !payloadBytes || !signature) {
        return TokenError::malformed;
    }
    const auto header = parseObject(*headerBytes);
    const auto payload = parseObject(*payloadBytes);
    if (!header || !payload) {
        return TokenError::malformed;
    }
    // Any other algorithm, including none, is refused before the secret is used.
    if (stringOr(*header, "alg") != "HS256") {
        return TokenError::unsupportedAlgorithm;
    }
    // The issuer is checked against the single configured API key before the signature is
    // computed, so a token from another key reports unknownApiKey rather than badSignature.
    if (stringOr(*payload, "iss") != credentials.apiKey.toStdString()) {
        return TokenError::unknownApiKey;
    }
    // The signed input is the token text up to the second dot exactly as sent, not the JSON
    // re-encoded.
    const QByteArray signingInput(token.data(), static_cast<qsizetype>(secondDot));
    const QByteArray expected = QMessageAuthenticationCode::hash(
        signingInput, credentials.apiSecret, QCryptographicHash::Sha256);
    // Also fails when the decoded signature is not the 32 bytes an HMAC-SHA256 yields.
    if (!constantTimeEquals(expected, *signature)) {
        return TokenError::badSignature;
    }

    // Times become fractional seconds since the epoch; with exp 1000, a now of 1059 passes and a
    // now of 1061 is expired.
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const auto expiry = numericDate(*payload, "exp");
    if (!expiry) {
        return TokenError::missingExpiry;
    }
    if (nowSeconds > *expiry + leeway.count()) {
        return TokenError::expired;
    }
    // nbf is optional; without it only exp bounds the token.
    if (const auto notBefore = numericDate(*payload, "nbf");
        notBefore && nowSeconds < *notBefore - leeway.count()) {
        return TokenError::notYetValid;
    }

    AccessClaims claims;
    claims.identity = stringOr(*payload, "sub");
    // Only a join needs a subject; an API token may carry none.
    if (claims.identity.empty() && use == TokenUse::join) {
        return TokenError::noIdentity;
    }
    claims.name = stringOr(*payload, "name");
    claims.metadata = stringOr(*payload, "metadata");
    claims.kind = stringOr(*payload, "kind");
    // Attribute values that are not strings are skipped without an error.
    if (const auto it = payload->find("attributes"); it != payload->end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            if (value.is_string()) {
                claims.attributes.emplace(key, value.get<std::string>());
            }
        }
    }
    const auto found = payload->find("video");
    // A missing or non-object grant becomes an empty object, so every flag below takes its
    // default.
    const Json video = found != payload->end() && found->is_object() ? *found : Json::object();
    VideoGrant& grant = claims.video;
    grant.roomJoin = boolOr(video, "roomJoin", false);
    grant.room = stringOr(video, "room");
    grant.roomList = boolOr(video, "roomList", false);
    grant.roomCreate = boolOr(video, "roomCreate", false);
    grant.roomAdmin = boolOr(video, "roomAdmin", false);
    // The join requirements are checked before the publish flags are read, so a refusal reports
    // the missing join grant or room first.
    if (use == TokenUse::join) {
        if (!grant.roomJoin) {
            return TokenError::noRoomJoin;
        }
        if (grant.room.empty()) {
            return TokenError::noRoom;
        }
    }
    // These three default to allowed when absent, the rest to refused.
    grant.canPublish = boolOr(video, "canPublish", true);
    grant.canSubscribe = boolOr(video, "canSubscribe", true);
    grant.canPublishData = boolOr(video, "canPublishData", true);
    grant.canUpdateOwnMetadata = boolOr(video, "canUpdateOwnMetadata", false);
    grant.hidden = boolOr(video, "hidden", false);
    // Non-string entries in the sources list are dropped; an empty list keeps its meaning of every
    // source.
    if (const auto it = video.find("canPublishSources"); it != video.end() && it->is_array()) {
        for (const auto& source : *it) {
            if (source.is_string()) {
                grant.canPublishSources.push_back(source.get<std::string>());
            }
        }
    }
    return claims;
}

// nbf is issuedAt truncated to whole seconds and exp adds validFor: 1000.7 s with 600 s gives nbf
// 1000 and exp 1600. Metadata, kind, attributes, canUpdateOwnMetadata, hidden and
// canPublishSources are not written into the token.
std::string signAccessToken(const AccessClaims& claims, const ApiCredentials& credentials,
                            TimePoint issuedAt, std::chrono::seconds validFor) {
    const auto issuedS =
        std::chrono::duration_cast<std::chrono::seconds>(issuedAt.time_since_epoch()).count();
    Json video = {{"room", claims.video.room},
                  {"roomJoin", claims.video.roomJoin},
                  {"canPublish", claims.video.canPublish},
                  {"canSubscribe", claims.video.canSubscribe},
                  {"canPublishData", claims.video.canPublishData}};
    // The server API grants are written only when set, so a plain join token carries none of these
    // keys.
    for (const auto& [key, granted] : {std::pair{"roomList", claims.video.roomList},
                                       std::pair{"roomCreate", claims.video.roomCreate},
                                       std::pair{"roomAdmin", claims.video.roomAdmin}}) {
        if (granted) {
            video[key] = true;
        }
    }
    Json payload = {{"iss", credentials.apiKey.toStdString()},
                    {"nbf", issuedS},
                    {"exp", issuedS + validFor.count()},
                    {"video", std::move(video)}};
    if (!claims.identity.empty()) {
        payload["sub"] = claims.identity;
    }
    if (!claims.name.empty()) {
        payload["name"] = claims.name;
    }
    // The header and payload are dumped compactly, and the signature covers exactly the encoded
    // text that is returned.
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const QByteArray signingInput = base64UrlEncode(QByteArray::fromStdString(header.dump())) +
                                    '.' +
                                    base64UrlEncode(QByteArray::fromStdString(payload.dump()));
    const QByteArray signature = QMessageAuthenticationCode::hash(
        signingInput, credentials.apiSecret, QCryptographicHash::Sha256);
    return (signingInput + '.' + base64UrlEncode(signature)).toStdString();
}

// A length mismatch returns at once, which reveals only the length. For equal lengths every byte
// pair is XORed and ORed into one accumulator, so the loop always runs the full length whatever
// the first difference.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace quorva::devstack
