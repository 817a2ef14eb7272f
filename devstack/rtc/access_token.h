// LiveKit access tokens: the grants they carry, how they are signed for a participant or
// the server API, and why one is refused.
#pragma once

#include "rtc/credentials.h"
#include "rtc/wall_clock.h"

#include <QByteArray>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorva::devstack {

/// The `video` grant of a LiveKit access token. Absent publish/subscribe flags mean
/// "allowed", as LiveKit defines them.
struct VideoGrant {
    std::string room;
    bool roomJoin = false;
    bool canPublish = true;
    bool canSubscribe = true;
    bool canPublishData = true;
    bool canUpdateOwnMetadata = false;
    bool hidden = false;
    /// Server API grants (the RoomService): list rooms, create and delete rooms, manage
    /// the participants of `room`.
    bool roomList = false;
    bool roomCreate = false;
    bool roomAdmin = false;
    /// Lower-case source names ("camera", "microphone", "screen_share", ...); empty: all.
    std::vector<std::string> canPublishSources;
};

/// What a verified token says about the participant.
struct AccessClaims {
    std::string identity;
    std::string name;
    std::string metadata;
    std::string kind;
    std::map<std::string, std::string> attributes;
    VideoGrant video;
};

/// Why a token was refused.
enum class TokenError {
    malformed,
    unsupportedAlgorithm,
    unknownApiKey,
    badSignature,
    expired,
    notYetValid,
    missingExpiry,
    noIdentity,
    noRoomJoin,
    noRoom,
};

/// A short English text for a refusal, safe to send to the client.
std::string_view describe(TokenError error);

/// What a token is verified for.
enum class TokenUse {
    /// Joining a room: identity and a `video` grant with `roomJoin` and a room required.
    join,
    /// Calling the server API: the grant's flags say what is allowed; no identity needed.
    api,
};

/// Verifies a LiveKit access token (an HS256 JSON Web Token) against the credentials:
/// signature, issuer = API key, `exp` (required) and `nbf` with one minute of leeway
/// around `now`, and what `use` requires.
/// Outside input: malformed tokens are a TokenError, never an exception.
std::variant<AccessClaims, TokenError> verifyAccessToken(std::string_view token,
                                                         const ApiCredentials& credentials,
                                                         TimePoint now,
                                                         TokenUse use = TokenUse::join);

/// Signs a LiveKit access token (HS256) that carries `claims`: issuer = API key, subject =
/// identity (when there is one), optional name, `nbf` = `issuedAt` and `exp` = `issuedAt` +
/// `validFor`, and the `video` grant's room, join/publish/subscribe/data flags and the API
/// grants that are set. verifyAccessToken accepts it.
std::string signAccessToken(const AccessClaims& claims, const ApiCredentials& credentials,
                            TimePoint issuedAt, std::chrono::seconds validFor);

/// Compares two secrets (signatures, token digests) in time that does not depend on where
/// they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

}  // namespace quorva::devstack
