/*
 * Handles the support API: a desktop client creating a session, the client's calls on its own
 * session (events, end), and a supporter joining with the code. addRoutes wraps every handler with
 * method, origin, content-type and store-error checks. Handlers then parse a bounded JSON body,
 * apply rate limits and read or write the SessionStore. LiveKit tokens are signed with the
 * settings' credentials. Only the client token's SHA-256 is stored, and it later authorizes calls
 * on that session. Room names are roomPrefix plus the session id, which lets admitsRoom find the
 * session behind a room.
 */
#include "service/support_service.h"

#include "rtc/access_token.h"
#include "rtc/bounded_json.h"
#include "service/session_code.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcService, "quorva.devstack.service")

namespace {

// Every session has a LiveKit room of its own, named after the session.
const QString roomPrefix = QStringLiteral("qs-");

/// Answers keep their keys in order.
using Json = nlohmann::ordered_json;
/// Bodies from outside are read into std::map-backed objects: ordered_json looks keys up
/// one by one, and a body of many keys would cost quadratic time.
using ReceivedJson = nlohmann::json;

// The default length limit for textField, the limit for a supporter's name, and the body limit
// given to every API route (16 KiB).
constexpr qsizetype maxFieldChars = 256;
constexpr qsizetype maxNameChars = 64;
constexpr qsizetype maxApiBodyBytes = 16 * 1024;

HttpResponse jsonResponse(int status, const Json& body) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QByteArray::fromStdString(body.dump());
    return response;
}

HttpResponse errorResponse(int status, const char* code) {
    return jsonResponse(status, Json{{"error", code}});
}

// Input that fails to parse, or JSON that is not an object (an array, a number), yields nothing;
// callers answer 400.
std::optional<ReceivedJson> jsonObjectBody(const HttpRequest& request) {
    auto body = parseBoundedJson(
        std::string_view(request.body.constData(), static_cast<std::size_t>(request.body.size())));
    if (!body || !body->is_object()) {
        return std::nullopt;
    }
    return body;
}

/// A body is declared as JSON. Browsers send text/plain and form bodies to any site
/// without asking it first; application/json they only send where allowed to.
bool isJsonContentType(const HttpRequest& request) {
    const auto type = request.header("content-type");
    if (!type) {
        return false;
    }
    // Parameters after ';' are ignored and case is folded, so "Application/JSON; charset=utf-8"
    // passes while "application/json-patch" does not.
    const QByteArray mediaType = type->split(';').front().trimmed().toLower();
    return mediaType == "application/json";
}

/// A browser's request (it carries Origin) comes from the console this server serves:
/// from the host and port the request was sent to (https too, behind a TLS proxy).
bool isFromOwnOrigin(const HttpRequest& request) {
    const auto origin = request.header("origin");
    if (!origin) {
        return true;  // not sent by a browser on behalf of a page
    }
    const auto host = request.header("host");
    return host && (origin->compare("http://" + *host, Qt::CaseInsensitive) == 0 ||
                    origin->compare("https://" + *host, Qt::CaseInsensitive) == 0);
}

/// A string field of at most `maxChars` characters: nothing when missing or null, an
/// error when of another type or too long.
struct TextField {
    std::optional<QString> value;
    bool valid = true;
};

// There are three outcomes: missing or null gives no value and valid; wrong type or too long gives
// no value and invalid; otherwise the text. Required fields test value, and optional ones test
// valid. Length counts UTF-16 units, so a limit of 64 admits 64 ASCII letters but fewer characters
// outside the Basic Multilingual Plane.
TextField textField(const ReceivedJson& object, const char* key,
                    qsizetype maxChars = maxFieldChars) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        return {std::nullopt, false};
    }
    QString text = QString::fromStdString(it->get<std::string>());
    if (text.size() > maxChars) {
        return {std::nullopt, false};
    }
    return {std::move(text), true};
}

// Only a–z, 0–9 and '_' are allowed: "file_sent" passes, while "File-Sent" and an empty text fail.
bool isSnakeCase(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

QString isoTime(TimePoint time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // The ISO form without milliseconds, in UTC.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

QByteArray sha256(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
}

// The scheme test is case-sensitive and needs the single space, so "bearer x" gives nothing.
// "Bearer " followed only by blanks gives an empty token, which then fails the hash check.
std::optional<std::string> bearerToken(const HttpRequest& request) {
    static constexpr QByteArrayView bearer = "Bearer ";
    const auto authorization = request.header("authorization");
    if (!authorization || !authorization->startsWith(bearer)) {
        return std::nullopt;
    }
    return authorization->mid(bearer.size()).trimmed().toStdString();
}

/// A supporter's identity: "agent-" and a random suffix, new for every join, so that no
/// two supporters (or two joins of one) share an identity.
std::string newAgentIdentity() {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string identity = "agent-";
    QRandomGenerator* random = QRandomGenerator::system();
    // Sixteen draws from 36 letters through bounded(), each without modulo bias.
    for (int i = 0; i < 16; ++i) {
        identity += letters[random->bounded(static_cast<quint32>(letters.size()))];
    }
    return identity;
}

/// The name shown to the others: without control characters and surrounding blanks.
QString displayName(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        // Drops control and format characters (such as zero-width or direction marks).
        // simplified() then trims the ends and turns inner whitespace runs into one space, so "  A
        // B " becomes "A B". A name made only of such characters ends up empty.
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format) {
            shown.append(c);
        }
    }
    return shown.simplified();
}

}  // namespace

// All four limiters use 60-second windows. The per-network ones take their allowances from the
// settings, and the global ceilings are compared against settings where they are used.
SupportService::SupportService(SupportServiceSettings settings, SessionStore& store, Clock clock,
                               RoomCloser closeRoom)
    : settings_(std::move(settings)),
      store_(store),
      clock_(std::move(clock)),
      closeRoom_(std::move(closeRoom)),
      joinFailures_(settings_.maxJoinFailuresPerMinute, std::chrono::seconds(60)),
      allJoinFailures_(std::chrono::seconds(60)),
      creations_(settings_.maxSessionsPerMinute, std::chrono::seconds(60)),
      allCreations_(std::chrono::seconds(60)) {}

// A room without the prefix is not a session room and is admitted. A prefixed room is admitted
// unless its session has ended; an unknown id is admitted too.
bool SupportService::admitsRoom(const QString& room) const {
    if (!room.startsWith(roomPrefix)) {
        return true;
    }
    const auto session = store_.find(room.mid(roomPrefix.size()));
    return !session || !session->endedAt;
}

void SupportService::addRoutes(HttpServer& server) {
    // Checks run in this order: method, origin, content type, then the handler. A store failure is
    // logged and answered with a bare 500, without its message.
    const auto postOnly = [](auto handler) {
        return [handler](const HttpRequest& request) -> HttpServer::RouteResult {
            if (request.method != "POST") {
                return errorResponse(405, "method_not_allowed").withHeader("Allow", "POST");
            }
            if (!isFromOwnOrigin(request)) {
                return errorResponse(403, "origin_not_allowed");
            }
            // A call without a body (end) has nothing to declare.
            if (!request.body.isEmpty() && !isJsonContentType(request)) {
                return errorResponse(415, "content_type_must_be_json");
            }
            try {
                return handler(request);
            } catch (const SessionStoreError& error) {
                qCWarning(lcService) << "store failure:" << error.what();
                return errorResponse(500, "internal_error");
            }
        };
    };
    // Every API route gets the same body limit.
    const HttpServer::RouteOptions options{maxApiBodyBytes};
    server.addRoute(QStringLiteral("/api/sessions"), HttpServer::Match::exact,
                    postOnly([this](const HttpRequest& r) { return createSession(r); }), options);
    // Any path under /api/sessions/ reaches sessionCall, which checks the rest of the path itself.
    server.addRoute(QStringLiteral("/api/sessions/"), HttpServer::Match::prefix,
                    postOnly([this](const HttpRequest& r) { return sessionCall(r); }), options);
    server.addRoute(QStringLiteral("/api/agent/join"), HttpServer::Match::exact,
                    postOnly([this](const HttpRequest& r) { return agentJoin(r); }), options);
}

QString SupportService::unusedCode(TimePoint now) const {
    // 31^6 codes against a handful of open sessions: a clash is rare, a loop is bounded.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString code = newSessionCode();
        if (!store_.findOpenByCode(code, now, settings_.maxFailedTriesPerCode)) {
            return code;
        }
    }
    throw SessionStoreError("no free session code");
}

HttpResponse SupportService::createSession(const HttpRequest& request) {
    const TimePoint now = clock_();
    // The global ceiling is checked first, then the caller's network, both before the body is
    // read.
    if (allCreations_.count(now) >= settings_.maxSessionsPerMinuteInTotal ||
        creations_.isExhausted(request.peerAddress, now)) {
        return errorResponse(429, "too_many_sessions").withHeader("Retry-After", "60");
    }
    const auto body = jsonObjectBody(request);
    if (!body) {
        return errorResponse(400, "body_must_be_a_json_object");
    }
    const TextField platform = textField(*body, "platform", 32);
    const TextField appVersion = textField(*body, "appVersion", 64);
    if (!platform.value || !isSnakeCase(*platform.value)) {
        return errorResponse(400, "platform_missing_or_invalid");
    }
    if (!appVersion.value) {
        return errorResponse(400, "app_version_missing_or_invalid");
    }
    const auto version = desktopClientVersion(*appVersion.value);
    if (!version) {
        return errorResponse(400, "app_version_missing_or_invalid");
    }
    // With a minimum of 0.2 and a client sending "desktop-0.1.9", the comparison is negative and
    // the answer is 426 with "minimumVersion":"0.2".
    if (compareVersionNumbers(*version, settings_.minimumClientVersion) < 0) {
        QStringList minimum;
        for (const qint64 group : settings_.minimumClientVersion) {
            minimum.append(QString::number(group));
        }
        return jsonResponse(426, Json{{"error", "update_required"},
                                      {"minimumVersion", minimum.join(u'.').toStdString()}});
    }

    // Recorded only after every check has passed, so rejected or malformed requests do not use up
    // the allowance.
    creations_.record(request.peerAddress, now);
    allCreations_.record(now);
    StoredSession session;
    session.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    session.code = unusedCode(now);
    session.room = roomPrefix + session.id;
    session.platform = *platform.value;
    session.appVersion = *appVersion.value;
    session.createdAt = now;
    session.codeExpiresAt = now + settings_.codeLifetime;

    AccessClaims claims;
    // The client's identity is "client-" plus the first 8 characters of the session UUID.
    claims.identity = "client-" + session.id.left(8).toStdString();
    claims.name = "quorva Support";
    claims.video.room = session.room.toStdString();
    claims.video.roomJoin = true;
    claims.video.canPublish = true;
    claims.video.canSubscribe = true;
    claims.video.canPublishData = true;
    const std::string token =
        signAccessToken(claims, settings_.credentials, now, settings_.tokenLifetime);
    // The token leaves the service only in this response; from here on the store holds only its
    // hash.
    session.tokenSha256 = sha256(token);
    store_.insert(session);
    qCInfo(lcService) << "session" << session.id << "created for" << session.platform
                      << session.appVersion;

    return jsonResponse(201, Json{{"sessionId", session.id.toStdString()},
                                  {"code", session.code.toStdString()},
                                  {"livekitUrl", settings_.livekitUrl.toStdString()},
                                  {"token", token},
                                  {"expiresAt", isoTime(session.codeExpiresAt).toStdString()}});
}

HttpResponse SupportService::sessionCall(const HttpRequest& request) {
    static constexpr QStringView sessionsPrefix = u"/api/sessions/";
    // "/api/sessions/<id>/events" splits into the id and "events". A trailing slash gives three
    // parts and ends in 404.
    const QStringList parts =
        QStringView(request.path).mid(sessionsPrefix.size()).toString().split(u'/');
    // Requires a valid UUID in its 36-character dashed form without braces, and one of the two
    // known actions.
    if (parts.size() != 2 || QUuid::fromString(parts[0]).isNull() || parts[0].size() != 36 ||
        (parts[1] != u"events" && parts[1] != u"end")) {
        return errorResponse(404, "not_found");
    }
    const auto token = bearerToken(request);
    // An unknown session and a wrong token get the same answer: ids reveal nothing.
    const auto session = token ? store_.find(parts[0].toLower()) : std::nullopt;
    // The hash comparison takes constant time. The token must also still verify against the
    // credentials at the current time, so an expired token is refused even for its own session.
    if (!session || !constantTimeEquals(session->tokenSha256, sha256(*token)) ||
        !std::holds_alternative<AccessClaims>(
            verifyAccessToken(*token, settings_.credentials, clock_()))) {
        return errorResponse(401, "unauthorized").withHeader("WWW-Authenticate", "Bearer");
    }
    return parts[1] == u"events" ? addEvent(*session, request) : endSession(*session);
}

HttpResponse SupportService::addEvent(const StoredSession& session, const HttpRequest& request) {
    // Events after the end get 409, while a second end still gets 200 from endSession.
    if (session.endedAt) {
        return errorResponse(409, "session_ended");
    }
    const auto body = jsonObjectBody(request);
    if (!body) {
        return errorResponse(400, "body_must_be_a_json_object");
    }
    StoredEvent event;
    const TextField type = textField(*body, "type", 64);
    if (!type.value || !isSnakeCase(*type.value)) {
        return errorResponse(400, "type_missing_or_invalid");
    }
    event.type = *type.value;
    const TextField scope = textField(*body, "scope", 64);
    const TextField reason = textField(*body, "reason", 64);
    const TextField name = textField(*body, "name", 1024);
    if (!scope.valid || !reason.valid || !name.valid) {
        return errorResponse(400, "field_invalid");
    }
    event.scope = scope.value;
    event.reason = reason.value;
    event.name = name.value;
    // size is optional. When present it must be a non-negative integer, so 1.5 and -1 are refused.
    if (const auto size = body->find("size"); size != body->end() && !size->is_null()) {
        if (!size->is_number_integer() || size->get<std::int64_t>() < 0) {
            return errorResponse(400, "size_invalid");
        }
        event.size = size->get<std::int64_t>();
    }
    event.at = clock_();
    store_.addEvent(session.id, event);
    return jsonResponse(200, Json{{"ok", true}});
}

HttpResponse SupportService::endSession(const StoredSession& session) {
    if (!session.endedAt) {
        store_.markEnded(session.id, clock_());
        qCInfo(lcService) << "session" << session.id << "ended";
        // The store is marked ended before the room is closed. A session that has already ended
        // only gets the answer, with no second close. closeRoom_ may be empty, and then no room is
        // closed.
        if (closeRoom_) {
            closeRoom_(session.room);
        }
    }
    return jsonResponse(200, Json{{"ok", true}});
}

HttpResponse SupportService::agentJoin(const HttpRequest& request) {
    const TimePoint now = clock_();
    // The caller's network failures are checked before the body is read.
    if (joinFailures_.isExhausted(request.peerAddress, now)) {
        return errorResponse(429, "too_many_attempts").withHeader("Retry-After", "60");
    }
    const auto body = jsonObjectBody(request);
    if (!body) {
        return errorResponse(400, "body_must_be_a_json_object");
    }
    const TextField typedCode = textField(*body, "code", 32);
    const TextField name = textField(*body, "name", maxNameChars);
    if (!typedCode.value) {
        return errorResponse(400, "code_missing_or_invalid");
    }
    if (!name.value || displayName(*name.value).isEmpty()) {
        return errorResponse(400, "name_missing_or_invalid");
    }
    // Once wrong codes pile up, whoever is guessing may use many networks: every caller
    // then gets one code check per interval between them.
    if (allJoinFailures_.count(now) >= settings_.joinFailuresBeforeSlowing && lastCodeCheck_ &&
        now < *lastCodeCheck_ + settings_.slowJoinInterval) {
        return errorResponse(429, "too_many_attempts")
            .withHeader(
                "Retry-After",
                QByteArray::number(static_cast<qint64>(settings_.slowJoinInterval.count())));
    }
    // Set before the code is checked, so every check that gets past the gate, right or wrong,
    // starts the interval.
    lastCodeCheck_ = now;
    const QString code = normalizeSessionCode(*typedCode.value);
    // Text that cannot be a code is never looked up, but it still counts as a wrong try below.
    const auto session = code.isEmpty()
                             ? std::nullopt
                             : store_.findOpenByCode(code, now, settings_.maxFailedTriesPerCode);
    // claimCode returns false when another supporter claimed the code after the lookup. That join
    // is answered and counted like an unknown code.
    if (!session || !store_.claimCode(session->id, now)) {
        joinFailures_.record(request.peerAddress, now);
        allJoinFailures_.record(now);
        // This also raises failed_tries on every open code. After maxFailedTriesPerCode wrong
        // tries service-wide, codes open during them are no longer found.
        store_.countFailedTry(now);
        return errorResponse(404, "unknown_code");
    }

    AccessClaims claims;
    claims.identity = newAgentIdentity();
    claims.name = displayName(*name.value).toStdString();
    claims.video.room = session->room.toStdString();
    // The supporter's token grants roomJoin to this session's room; unlike the client's, it sets
    // no publish or subscribe grants here.
    claims.video.roomJoin = true;
    const std::string token =
        signAccessToken(claims, settings_.credentials, now, settings_.tokenLifetime);
    qCInfo(lcService) << "supporter" << QString::fromStdString(claims.identity) << "joined session"
                      << session->id;
    return jsonResponse(200, Json{{"sessionId", session->id.toStdString()},
                                  {"livekitUrl", settings_.livekitUrl.toStdString()},
                                  {"token", token},
                                  {"identity", claims.identity},
                                  {"room", claims.video.room}});
}

}  // namespace quorva::devstack
