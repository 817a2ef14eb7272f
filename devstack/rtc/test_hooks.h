// Faults on demand for tests of clients against this server: a participant sent away or
// its socket dropped when a test asks. Never served unless the command line asks for it.
#pragma once

#include "http/http_server.h"

namespace quorva::devstack {

class RtcService;

/// Faults on demand, for tests of clients against this server (only served when asked
/// for on the command line): POST /test/rooms/<room>/participants/<identity>/<fault>, where
/// <fault> is "leave-resume" or "leave-reconnect" (a leave with that action, then the
/// socket closed) or "close-signal" (the socket closed without a word). 204 when done,
/// 404 when there is no such participant. Thread: Qt thread only.
class TestHooks {
public:
    explicit TestHooks(RtcService& rtc) : rtc_(rtc) {}

    void addRoutes(HttpServer& server);
    HttpResponse handle(const HttpRequest& request);

private:
    RtcService& rtc_;
};

}  // namespace quorva::devstack
