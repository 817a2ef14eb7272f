/*
 * Runs the LiveKit signalling endpoints under /rtc and owns the rooms, keyed by name. A request is
 * authorized from its token and query before any WebSocket upgrade. Once the socket is upgraded,
 * admit either resumes an existing participant or builds a new one and has it join a room, which
 * roomNamed creates on demand. A one-second timer sweeps every room for silent, departed,
 * unconnected and stalled participants. A room that empties is erased later through a queued call,
 * and only if it is still empty then. room(), rooms() and closeRoom treat empty rooms as absent.
 */
#include "rtc/rtc_service.h"

#include "rtc/ids.h"
#include "rtc/websocket_signal_channel.h"

#include <QLoggingCategory>

#include <variant>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcRtc, "quorva.devstack.rtc")

namespace {

std::string tokenOf(const HttpRequest& request) {
    // The header is tried first; without it the access_token query item is used. Browser WebSocket
    // clients cannot set headers, so they pass the token this way. With neither, an empty token
    // reaches verifyAccessToken.
    if (const auto authorization = request.header("authorization")) {
        static constexpr QByteArrayView bearer = "Bearer ";
        if (authorization->startsWith(bearer)) {
            return authorization->mid(bearer.size()).trimmed().toStdString();
        }
    }
    return request.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded)
        .toStdString();
}

ClientDetails clientDetailsOf(const HttpRequest& request) {
    ClientDetails client;
    // A missing or non-numeric value gives 0.
    client.clientProtocol = request.query.queryItemValue(QStringLiteral("client_protocol")).toInt();
    // As LiveKit reads it: absent means on, present means on only for "1" or "true".
    if (request.query.hasQueryItem(QStringLiteral("auto_subscribe"))) {
        const QString value = request.query.queryItemValue(QStringLiteral("auto_subscribe"));
        client.autoSubscribe = value == u"1" || value == u"true";
    }
    // LiveKit's server reads it as a boolean (Go's strconv.ParseBool).
    const QString disableIceLite = request.query.queryItemValue(QStringLiteral("disable_ice_lite"));
    // A missing value gives false. Unlike auto_subscribe, "TRUE" is accepted here because the
    // comparison ignores case.
    client.disableIceLite =
        disableIceLite == u"1" || disableIceLite.compare(u"true", Qt::CaseInsensitive) == 0;
    const QString capabilities =
        request.query.queryItemValue(QStringLiteral("capabilities"), QUrl::FullyDecoded);
    // The list is comma-separated. Empty entries are skipped, names are trimmed, and names the
    // enum does not know or that parse to CAP_UNUSED are dropped. Repeated names are kept as often
    // as they appear.
    for (const QString& name : capabilities.split(u',', Qt::SkipEmptyParts)) {
        livekit::ClientInfo::Capability capability = livekit::ClientInfo::CAP_UNUSED;
        if (livekit::ClientInfo::Capability_Parse(name.trimmed().toStdString(), &capability) &&
            capability != livekit::ClientInfo::CAP_UNUSED) {
            client.capabilities.push_back(capability);
        }
    }
    return client;
}

HttpResponse withCors(HttpResponse response) {
    // Added to the validate answers and the /rtc/v1 404s. handleSignal's plain-HTTP answers go out
    // without it.
    response.withHeader("Access-Control-Allow-Origin", "*");
    return response;
}

}  // namespace

RtcService::RtcService(RtcSettings settings, PeerTransportFactory transports, Clock clock,
                       QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      transports_(std::move(transports)),
      clock_(std::move(clock)) {
    // Every second, the four passes run in this order over every room.
    connectSweep_.setInterval(1000);
    connect(&connectSweep_, &QTimer::timeout, this, [this] {
        dropSilent();
        removeUnconnected();
        removeDeparted();
        removeStalledReceivers();
    });
    connectSweep_.start();
}

std::size_t RtcService::removeUnconnected() {
    const auto now = clock_();
    std::size_t removed = 0;
    // Every room in one pass is judged against the same "now".
    for (auto& [name, room] : rooms_) {
        removed += room->removeUnconnected(now, settings_.connectTimeout);
    }
    return removed;
}

std::size_t RtcService::removeStalledReceivers() {
    const auto now = clock_();
    std::size_t removed = 0;
    for (auto& [name, room] : rooms_) {
        removed += room->removeStalledReceivers(now, settings_.dataStallLimit);
    }
    return removed;
}

std::size_t RtcService::removeDeparted() {
    std::size_t removed = 0;
    for (auto& [name, room] : rooms_) {
        removed += room->removeDeparted();
    }
    return removed;
}

std::size_t RtcService::dropSilent() {
    std::size_t dropped = 0;
    for (auto& [name, room] : rooms_) {
        dropped += room->dropSilent();
    }
    return dropped;
}

RtcService::~RtcService() = default;

void RtcService::addRoutes(HttpServer& server) {
    server.addRoute(QStringLiteral("/rtc"), HttpServer::Match::exact,
                    [this](const HttpRequest& request) { return handleSignal(request); });
    server.addRoute(QStringLiteral("/rtc/validate"), HttpServer::Match::exact,
                    [this](const HttpRequest& request) { return handleValidate(request); });
    // Only the dual-PeerConnection protocol is served. The SDKs try the single-PeerConnection
    // path first and fall back when it answers 404; browsers need the CORS header to see it.
    const auto notServed = [](const HttpRequest&) -> HttpServer::RouteResult {
        return withCors(HttpResponse::text(404, "not found\n"));
    };
    server.addRoute(QStringLiteral("/rtc/v1"), HttpServer::Match::exact, notServed);
    server.addRoute(QStringLiteral("/rtc/v1/validate"), HttpServer::Match::exact, notServed);
}

std::variant<AccessClaims, RtcService::Refusal> RtcService::authorize(
    const HttpRequest& request) const {
    // Checks run in order and the first failure wins: bad token 401, other room 401, closed room
    // 401, full room 429, low descriptors 503.
    auto verified = verifyAccessToken(tokenOf(request), settings_.credentials, clock_());
    if (const auto* error = std::get_if<TokenError>(&verified)) {
        return Refusal{401, QByteArray(describe(*error).data(),
                                       static_cast<qsizetype>(describe(*error).size()))};
    }
    auto& claims = std::get<AccessClaims>(verified);
    // The token names the room. A client that names one too must name the same.
    const QString requestedRoom =
        request.query.queryItemValue(QStringLiteral("room"), QUrl::FullyDecoded);
    // A request that names no room is accepted, and the token's room is used.
    if (!requestedRoom.isEmpty() && requestedRoom.toStdString() != claims.video.room) {
        return Refusal{401, "token is for another room"};
    }
    // A token outlives its session: once the room is closed, the token no longer admits.
    const QString room = QString::fromStdString(claims.video.room);
    if (admission_ && !admission_(room)) {
        return Refusal{401, "room is closed"};
    }
    // Only an existing room can be full; a room not created yet never refuses here. A newcomer
    // with an identity already present replaces that participant, so it does not count.
    if (const auto it = rooms_.find(room);
        it != rooms_.end() &&
        it->second->isFullFor(claims.identity, settings_.maxParticipantsPerRoom)) {
        return Refusal{429, "room is full"};
    }
    // An empty function means descriptors are never treated as low.
    if (settings_.descriptorsLow && settings_.descriptorsLow()) {
        return Refusal{503, "server is out of file descriptors; try again later"};
    }
    return std::move(claims);
}

HttpServer::RouteResult RtcService::handleValidate(const HttpRequest& request) {
    const auto authorized = authorize(request);
    if (const auto* refusal = std::get_if<Refusal>(&authorized)) {
        return withCors(HttpResponse::text(refusal->status, refusal->text));
    }
    return withCors(HttpResponse::text(200, "success"));
}

HttpServer::RouteResult RtcService::handleSignal(const HttpRequest& request) {
    // A plain GET of /rtc, without an upgrade, is answered 404.
    if (!request.isWebSocketUpgrade()) {
        return HttpResponse::text(404, "not found\n");
    }
    auto verified = authorize(request);
    if (const auto* refusal = std::get_if<Refusal>(&verified)) {
        // The refusal is sent as an ordinary HTTP answer instead of an upgrade, so the client sees
        // the status.
        qCInfo(lcRtc) << "refused a signalling connection:" << refusal->text.constData();
        return HttpResponse::text(refusal->status, refusal->text);
    }
    std::optional<QString> resumedSid;
    // Only the exact value "1" asks for a resume; the sid to resume comes from the query.
    if (request.query.queryItemValue(QStringLiteral("reconnect")) == u"1") {
        resumedSid = request.query.queryItemValue(QStringLiteral("sid"), QUrl::FullyDecoded);
    }
    // The claims and client details are captured now. admit runs only once the upgrade has
    // produced a connection.
    return HttpServer::WebSocketHandler(
        [this, claims = std::get<AccessClaims>(std::move(verified)),
         client = clientDetailsOf(request),
         resumedSid](std::unique_ptr<WebSocketConnection> connection) mutable {
            admit(std::move(claims), std::move(client), resumedSid, std::move(connection));
        });
}

void RtcService::admit(AccessClaims claims, ClientDetails client, std::optional<QString> resumedSid,
                       std::unique_ptr<WebSocketConnection> connection) {
    // Each upgraded socket is wrapped with the frame and unsent-byte limits first, so even the
    // refusals below are sent through it.
    std::unique_ptr<SignalChannel> signal = std::make_unique<WebSocketSignalChannel>(
        std::move(connection), settings_.maxSignalFrameBytes, settings_.maxUnsentSignalBytes);
    const QString roomName = QString::fromStdString(claims.video.room);
    // A resume is tried only when the token's room exists. If it fails, a throwaway Participant is
    // built just to tell the client to join anew.
    if (resumedSid) {
        // The participant keeps its sid, tracks and subscriptions on the new socket.
        if (const auto it = rooms_.find(roomName);
            it != rooms_.end() && it->second->resume(claims.identity, *resumedSid, signal)) {
            return;
        }
    }
    auto participant =
        std::make_unique<Participant>(newSid("PA_"), std::move(claims), std::move(client),
                                      std::move(signal), transports_, settings_.timing, clock_);
    // The data limits are set before the participant joins, so they apply from its first packet.
    participant->setMaxUnsentDataBytes(settings_.maxUnsentDataBytes);
    participant->setDataMarks(settings_.dataHighMark, settings_.dataLowMark);
    if (resumedSid) {
        // Nobody to resume (unknown, or away too long): the client is told to join anew.
        qCInfo(lcRtc) << "nobody to resume for a reconnecting client; it is to join anew";
        participant->sendLeaveAndClose(livekit::STATE_MISMATCH, livekit::LeaveRequest::RECONNECT);
        // Ownership leaves the unique_ptr and the event loop deletes the object after the leave
        // was sent; no room ever holds it.
        participant.release()->deleteLater();
        return;
    }
    // Others may have joined between the check before the upgrade and now.
    Room& room = roomNamed(roomName);
    // Capacity is checked again because authorize ran before the upgrade. For example, with a
    // limit of 8, two clients can both pass at 7 and only the first gets in.
    if (room.isFullFor(participant->identity(), settings_.maxParticipantsPerRoom)) {
        participant->sendLeaveAndClose(livekit::JOIN_FAILURE, livekit::LeaveRequest::DISCONNECT);
        participant.release()->deleteLater();
        return;
    }
    room.join(std::move(participant));
}

// An empty room still held in rooms_ until its queued erase runs counts as missing here.
bool RtcService::closeRoom(const QString& name) {
    const auto it = rooms_.find(name);
    if (it == rooms_.end() || it->second->participantCount() == 0) {
        return false;
    }
    it->second->close();
    return true;
}

Room* RtcService::room(const QString& name) const {
    const auto it = rooms_.find(name);
    return it == rooms_.end() || it->second->participantCount() == 0 ? nullptr : it->second.get();
}

std::vector<Room*> RtcService::rooms() const {
    std::vector<Room*> open;
    for (const auto& [name, room] : rooms_) {
        if (room->participantCount() > 0) {
            open.push_back(room.get());
        }
    }
    return open;
}

// operator[] inserts an empty slot for a new name, which is filled with a fresh Room just below.
Room& RtcService::roomNamed(const QString& name) {
    auto& slot = rooms_[name];
    if (!slot) {
        slot = std::make_unique<Room>(name, newSid("RM_"), settings_.server, settings_.timing,
                                      clock_, settings_.departure);
        // The erase is queued, so a room is never destroyed while the call that emitted emptied,
        // or a sweep looping over rooms_, is still running. Re-checking the count keeps a room
        // that someone joined in the meantime.
        connect(slot.get(), &Room::emptied, this, [this, name] {
            QMetaObject::invokeMethod(
                this,
                [this, name] {
                    const auto it = rooms_.find(name);
                    if (it != rooms_.end() && it->second->participantCount() == 0) {
                        rooms_.erase(it);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    return *slot;
}

}  // namespace quorva::devstack
