/*
 * Serves one POST route under /test/rooms/. It turns the request path into a disconnect of one
 * participant, picks a leave action or none from the last path segment, and hands both to the
 * room.
 */
#include "rtc/test_hooks.h"

#include "rtc/rtc_service.h"

#include <QLoggingCategory>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcTestHooks, "quorva.devstack.testhooks")

namespace {

const QString hooksPrefix = QStringLiteral("/test/rooms/");

}  // namespace

void TestHooks::addRoutes(HttpServer& server) {
    server.addRoute(
        hooksPrefix, HttpServer::Match::prefix,
        [this](const HttpRequest& request) -> HttpServer::RouteResult { return handle(request); });
}

HttpResponse TestHooks::handle(const HttpRequest& request) {
    if (request.method != "POST") {
        return HttpResponse::text(405, "POST only\n").withHeader("Allow", "POST");
    }
    // <room>/participants/<identity>/<fault>
    const QStringList parts = request.path.mid(hooksPrefix.size()).split(u'/');
    if (parts.size() != 4 || parts[1] != u"participants") {
        return HttpResponse::text(404, "not found\n");
    }
    // The action stays empty for close-signal; only the two leave faults set it.
    std::optional<livekit::LeaveRequest::Action> action;
    if (parts[3] == u"leave-resume") {
        action = livekit::LeaveRequest::RESUME;
    } else if (parts[3] == u"leave-reconnect") {
        action = livekit::LeaveRequest::RECONNECT;
    } else if (parts[3] != u"close-signal") {
        return HttpResponse::text(404, "no such fault\n");
    }
    Room* room = rtc_.room(parts[0]);
    // A missing room and a participant the room can't disconnect give the same 404.
    if (!room || !room->disconnectParticipant(parts[2].toStdString(), action)) {
        return HttpResponse::text(404, "no such participant\n");
    }
    qCInfo(lcTestHooks) << parts[3] << "for" << parts[2] << "in" << parts[0];
    return HttpResponse::text(204, {});
}

}  // namespace quorva::devstack
