// LiveKit's server API for rooms and their participants, so that programs written
// against livekit-server-sdk can list, close and moderate this server's rooms.
#pragma once

#include "http/http_server.h"
#include "rtc/credentials.h"
#include "rtc/wall_clock.h"

#include <chrono>
#include <functional>

namespace quorva::devstack {

class RtcService;

/// LiveKit's RoomService server API over Twirp, as livekit-server-sdk calls it: POST
/// /twirp/livekit.RoomService/<Method> with a JSON or protobuf body and a Bearer token
/// signed with the API secret. ListRooms needs the roomList grant, DeleteRoom roomCreate,
/// the participant methods roomAdmin for the request's room. Errors are Twirp's JSON
/// ({"code", "msg"}) with its HTTP statuses. Thread: Qt thread only.
class RoomServiceApi {
public:
    RoomServiceApi(RtcService& rtc, ApiCredentials credentials, Clock clock);

    /// Adds /twirp/livekit.RoomService/.
    void addRoutes(HttpServer& server);

    /// Answers one request (the route's handler).
    HttpResponse handle(const HttpRequest& request);

private:
    RtcService& rtc_;
    ApiCredentials credentials_;
    Clock clock_;
};

}  // namespace quorva::devstack
