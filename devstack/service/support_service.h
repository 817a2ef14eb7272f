// The support service's HTTP API under /api: desktop clients create and end sessions and
// report events, supporters join a session by its code.
#pragma once

#include "http/http_server.h"
#include "rtc/credentials.h"
#include "rtc/wall_clock.h"
#include "service/client_version.h"
#include "service/network_rate_limiter.h"
#include "service/session_store.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quorva::devstack {

struct SupportServiceSettings {
    /// Signs the tokens handed out; the same credentials the signalling server verifies with.
    ApiCredentials credentials;
    /// The LiveKit URL handed to clients and supporters (ws://host:port).
    QString livekitUrl;
    /// Desktop clients below this version are refused with "update_required".
    VersionNumber minimumClientVersion{0, 1, 0};
    std::chrono::seconds tokenLifetime = std::chrono::hours(6);
    /// A code admits a supporter this long after the session was created, unless one
    /// has joined by then.
    std::chrono::seconds codeLifetime = std::chrono::minutes(10);
    /// Wrong codes a minute from one network (see networkOf) before it is refused.
    int maxJoinFailuresPerMinute = 10;
    /// Wrong codes a minute from everyone together before every caller is slowed to one
    /// code check per slowJoinInterval.
    int joinFailuresBeforeSlowing = 5;
    std::chrono::seconds slowJoinInterval = std::chrono::seconds(1);
    /// Wrong codes tried (by anyone) while a code is open before that code stops working.
    int maxFailedTriesPerCode = 20;
    /// New sessions a minute from one network.
    int maxSessionsPerMinute = 20;
    /// New sessions a minute from everyone together: a ceiling that no spread of networks
    /// gets around.
    int maxSessionsPerMinuteInTotal = 100;
};

/// The support service's API under /api: a client creates a session (and gets its code
/// and room token), reports events and ends it; a supporter joins by code.
///
/// Errors are answered as JSON {"error": "<snake_case code>"}. Thread: Qt thread only.
class SupportService {
public:
    /// Closes the LiveKit room of that name, sending its participants away.
    using RoomCloser = std::function<void(const QString& room)>;

    SupportService(SupportServiceSettings settings, SessionStore& store, Clock clock,
                   RoomCloser closeRoom);

    /// Adds /api/sessions, /api/sessions/<id>/events, /api/sessions/<id>/end and
    /// /api/agent/join.
    void addRoutes(HttpServer& server);

    /// False for the room of a session that has ended, so its tokens no longer admit
    /// anyone; true for every other room.
    bool admitsRoom(const QString& room) const;

private:
    HttpResponse createSession(const HttpRequest& request);
    HttpResponse sessionCall(const HttpRequest& request);
    HttpResponse addEvent(const StoredSession& session, const HttpRequest& request);
    HttpResponse endSession(const StoredSession& session);
    HttpResponse agentJoin(const HttpRequest& request);
    QString unusedCode(TimePoint now) const;

    SupportServiceSettings settings_;
    SessionStore& store_;
    Clock clock_;
    RoomCloser closeRoom_;
    NetworkRateLimiter joinFailures_;
    GlobalRateWindow allJoinFailures_;
    std::optional<TimePoint> lastCodeCheck_;
    NetworkRateLimiter creations_;
    GlobalRateWindow allCreations_;
};

}  // namespace quorva::devstack
