/*
 * Serves LiveKit's RoomService admin API over Twirp: one prefix route sends every POST under
 * /twirp/livekit.RoomService/ to handle. handle checks the HTTP method and the Content-Type,
 * verifies an optional Bearer token, and then runs the named method. Each method decodes its
 * request in the caller's encoding, checks the token's grants, and acts through the RtcService's
 * rooms. It answers in the same encoding, or with a Twirp JSON error whose code sets the HTTP
 * status. Room-scoped methods share one decode-then-authorize step, so an unreadable body is
 * reported before missing rights.
 */
#include "rtc/room_service_api.h"

#include "rtc/access_token.h"
#include "rtc/rtc_service.h"

#include <livekit_room.pb.h>

#include <google/protobuf/util/json_util.h>

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcRoomService, "quorva.devstack.roomservice")

namespace {

// handle strips this prefix to get the method name, e.g. "/twirp/livekit.RoomService/ListRooms"
// gives "ListRooms".
const QString twirpPrefix = QStringLiteral("/twirp/livekit.RoomService/");

enum class Encoding { json, protobuf };

/// A Twirp error: its code decides the HTTP status.
HttpResponse twirpError(const char* code, const std::string& message) {
    // at() throws for a code not in this table, so every caller passes one of these eight codes.
    static const std::map<std::string, int> httpStatusByCode = {
        {"bad_route", 404},       {"malformed", 400},           {"invalid_argument", 400},
        {"unauthenticated", 401}, {"permission_denied", 403},   {"not_found", 404},
        {"internal", 500},        {"failed_precondition", 412},
    };
    HttpResponse response;
    response.status = httpStatusByCode.at(code);
    response.contentType = "application/json";
    // The replace handler puts a replacement character in place of invalid UTF-8 instead of
    // throwing. The message can carry the request's method name or path text.
    response.body = QByteArray::fromStdString(nlohmann::json{{"code", code}, {"msg", message}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return response;
}

std::optional<Encoding> encodingOf(const HttpRequest& request) {
    const QByteArray type = request.header("content-type").value_or(QByteArray());
    // Parameters after ';' are dropped and case is folded, so "Application/JSON; charset=utf-8"
    // counts as JSON.
    const QByteArray mime = type.split(';').front().trimmed().toLower();
    if (mime == "application/json") {
        return Encoding::json;
    }
    if (mime == "application/protobuf") {
        return Encoding::protobuf;
    }
    return std::nullopt;
}

bool decode(const HttpRequest& request, Encoding encoding, google::protobuf::Message& message) {
    if (encoding == Encoding::protobuf) {
        // An empty protobuf body parses as a message with every field at its default.
        return message.ParseFromArray(request.body.constData(),
                                      static_cast<int>(request.body.size()));
    }
    // An empty JSON body also yields a default message. A room method then has an empty room,
    // which mayAdminister refuses.
    if (request.body.trimmed().isEmpty()) {
        return true;
    }
    google::protobuf::util::JsonParseOptions options;
    // Fields this message type lacks are skipped instead of failing the whole request.
    options.ignore_unknown_fields = true;
    return google::protobuf::util::JsonStringToMessage(request.body.toStdString(), &message,
                                                       options)
        .ok();
}

HttpResponse encode(const google::protobuf::Message& message, Encoding encoding) {
    HttpResponse response;
    if (encoding == Encoding::protobuf) {
        response.contentType = "application/protobuf";
        response.body = QByteArray::fromStdString(message.SerializeAsString());
        return response;
    }
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(message, &json).ok()) {
        // A response that cannot be printed as JSON becomes a 500 "internal" error, never a
        // partial body.
        return twirpError("internal", "could not encode the response");
    }
    response.contentType = "application/json";
    response.body = QByteArray::fromStdString(json);
    return response;
}

std::string tokenOf(const HttpRequest& request) {
    const auto authorization = request.header("authorization");
    static constexpr QByteArrayView bearer = "Bearer ";
    // The prefix match is case-sensitive, so "bearer abc" counts as no token. That leaves the
    // caller without claims, and it gets permission_denied rather than unauthenticated.
    if (!authorization || !authorization->startsWith(bearer)) {
        return {};
    }
    return authorization->mid(bearer.size()).trimmed().toStdString();
}

HttpResponse adminError(Room::AdminError error) {
    // Both cases map to not_found (404); only the message differs.
    return error == Room::AdminError::participantNotFound
               ? twirpError("not_found", "participant not found")
               : twirpError("not_found", "track not found");
}

}  // namespace

RoomServiceApi::RoomServiceApi(RtcService& rtc, ApiCredentials credentials, Clock clock)
    : rtc_(rtc), credentials_(std::move(credentials)), clock_(std::move(clock)) {}

void RoomServiceApi::addRoutes(HttpServer& server) {
    // Prefix matching brings unknown method names here too; handle answers them with bad_route.
    server.addRoute(
        twirpPrefix, HttpServer::Match::prefix,
        [this](const HttpRequest& request) -> HttpServer::RouteResult { return handle(request); });
}

HttpResponse RoomServiceApi::handle(const HttpRequest& request) {
    const QString method = request.path.mid(twirpPrefix.size());
    // Checks run in a fixed order: verb, then Content-Type, then token, then the method. A GET is
    // refused with bad_route (404) before any token is looked at.
    if (request.method != "POST") {
        return twirpError("bad_route", "unsupported method " + request.method.toStdString());
    }
    const auto encoding = encodingOf(request);
    if (!encoding) {
        return twirpError("bad_route", "unexpected Content-Type");
    }
    // The token decides what the caller may do; a caller without one may do nothing.
    std::optional<AccessClaims> claims;
    // A missing token just leaves claims empty. A present but invalid one is refused at once with
    // 401, before the method name is even checked.
    if (const std::string token = tokenOf(request); !token.empty()) {
        auto verified = verifyAccessToken(token, credentials_, clock_(), TokenUse::api);
        if (const auto* error = std::get_if<TokenError>(&verified)) {
            return twirpError("unauthenticated", std::string(describe(*error)));
        }
        claims = std::get<AccessClaims>(std::move(verified));
    }
    const auto mayAdminister = [&claims](const std::string& room) {
        // The token needs the roomAdmin grant and must name exactly the request's room. An empty
        // request room never matches, even when the token's room is empty too.
        return claims && claims->video.roomAdmin && !room.empty() && claims->video.room == room;
    };
    const HttpResponse denied = twirpError("permission_denied", "permissions denied");
    const HttpResponse malformed = twirpError("malformed", "the request body cannot be read");
    // Methods on one room: the body must be readable and the token an admin of that room.
    const auto refuseRoomRequest = [&](auto& message) -> std::optional<HttpResponse> {
        if (!decode(request, *encoding, message)) {
            return malformed;
        }
        if (!mayAdminister(message.room())) {
            return denied;
        }
        return std::nullopt;
    };

    if (method == u"ListRooms") {
        livekit::ListRoomsRequest listRequest;
        if (!decode(request, *encoding, listRequest)) {
            return malformed;
        }
        // ListRooms is not tied to one room: the roomList grant alone lets the caller see every
        // room.
        if (!claims || !claims->video.roomList) {
            return denied;
        }
        livekit::ListRoomsResponse response;
        for (const Room* room : rtc_.rooms()) {
            const auto& names = listRequest.names();
            // An empty names list selects every open room; otherwise only exact name matches are
            // listed. Unknown names simply add nothing.
            if (names.empty() ||
                std::find(names.begin(), names.end(), room->name().toStdString()) != names.end()) {
                *response.add_rooms() = room->info();
            }
        }
        return encode(response, *encoding);
    }
    if (method == u"DeleteRoom") {
        livekit::DeleteRoomRequest deleteRequest;
        if (!decode(request, *encoding, deleteRequest)) {
            return malformed;
        }
        // The roomCreate grant lets the caller delete any room, whatever room the token names.
        if (!claims || !claims->video.roomCreate) {
            return denied;
        }
        // closeRoom also returns false for a room that exists but has no participants, so that
        // case is a 404 as well.
        if (!rtc_.closeRoom(QString::fromStdString(deleteRequest.room()))) {
            return twirpError("not_found", "requested room does not exist");
        }
        qCInfo(lcRoomService) << "deleted room" << deleteRequest.room().c_str();
        return encode(livekit::DeleteRoomResponse{}, *encoding);
    }
    if (method == u"ListParticipants") {
        livekit::ListParticipantsRequest listRequest;
        if (auto refusal = refuseRoomRequest(listRequest)) {
            return *refusal;
        }
        // room() returns null for a room whose last participant has left, so such a room is
        // reported as not existing.
        const Room* room = rtc_.room(QString::fromStdString(listRequest.room()));
        if (!room) {
            return twirpError("not_found", "requested room does not exist");
        }
        livekit::ListParticipantsResponse response;
        for (const auto& info : room->participantInfos()) {
            *response.add_participants() = info;
        }
        return encode(response, *encoding);
    }
    if (method == u"RemoveParticipant") {
        livekit::RoomParticipantIdentity removeRequest;
        if (auto refusal = refuseRoomRequest(removeRequest)) {
            return *refusal;
        }
        Room* room = rtc_.room(QString::fromStdString(removeRequest.room()));
        // An unknown room and an unknown identity get the same not_found answer.
        if (!room || !room->removeParticipant(removeRequest.identity())) {
            return twirpError("not_found", "participant not found");
        }
        return encode(livekit::RemoveParticipantResponse{}, *encoding);
    }
    if (method == u"MutePublishedTrack") {
        livekit::MuteRoomTrackRequest muteRequest;
        if (auto refusal = refuseRoomRequest(muteRequest)) {
            return *refusal;
        }
        // Only muting is accepted. A request with muted=false gets 412 before any room or
        // participant is looked up.
        if (!muteRequest.muted()) {
            // LiveKit's default: a participant's own choice to stay muted is respected.
            return twirpError("failed_precondition", "remote unmute not enabled");
        }
        Room* room = rtc_.room(QString::fromStdString(muteRequest.room()));
        if (!room) {
            // A missing room is reported as a missing participant, as in the other participant
            // methods.
            return twirpError("not_found", "participant not found");
        }
        auto result =
            room->mutePublishedTrack(muteRequest.identity(), muteRequest.track_sid(), true);
        if (const auto* error = std::get_if<Room::AdminError>(&result)) {
            return adminError(*error);
        }
        livekit::MuteRoomTrackResponse response;
        *response.mutable_track() = std::get<livekit::TrackInfo>(std::move(result));
        return encode(response, *encoding);
    }
    if (method == u"UpdateParticipant") {
        livekit::UpdateParticipantRequest updateRequest;
        if (auto refusal = refuseRoomRequest(updateRequest)) {
            return *refusal;
        }
        Room* room = rtc_.room(QString::fromStdString(updateRequest.room()));
        if (!room) {
            return twirpError("not_found", "participant not found");
        }
        auto result = room->updateParticipant(updateRequest);
        if (const auto* error = std::get_if<Room::AdminError>(&result)) {
            return adminError(*error);
        }
        // The reply is the updated ParticipantInfo itself, with no wrapping response message.
        return encode(std::get<livekit::ParticipantInfo>(result), *encoding);
    }
    if (method == u"UpdateSubscriptions") {
        livekit::UpdateSubscriptionsRequest updateRequest;
        if (auto refusal = refuseRoomRequest(updateRequest)) {
            return *refusal;
        }
        Room* room = rtc_.room(QString::fromStdString(updateRequest.room()));
        if (!room) {
            return twirpError("not_found", "participant not found");
        }
        // An empty optional means the subscriptions were applied.
        if (const auto error = room->updateSubscriptions(updateRequest)) {
            return adminError(*error);
        }
        return encode(livekit::UpdateSubscriptionsResponse{}, *encoding);
    }
    // Reached only by a POST with a known Content-Type and a token that was valid or absent.
    return twirpError("bad_route", "no such method: " + method.toStdString());
}

}  // namespace quorva::devstack
