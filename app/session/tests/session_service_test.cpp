// The session against the real HTTP client and a support service on loopback: creation,
// events with the session's token, the end call, and a refused creation.
#include "loopback_http_server.h"
#include "quorva/build_config.h"
#include "test_support/event_loop.h"

#include "session/fake/fake_services.h"
#include "session/support_session.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

namespace quorva::test {
namespace {

// The 201 body of a successful creation; the test checks that its code, room URL and token reach
// the session and room, and "s-42" reappears in the later request paths.
const QByteArray created =
    R"({"sessionId":"s-42","code":"731904","livekitUrl":"wss://lk.invalid","token":"tok-9",)"
    R"("expiresAt":"2030-01-01T00:00:00Z"})";

// Polls `done` while spinning the event loop in 10 ms slices, and checks it once more at the end,
// so a condition that becomes true right at the deadline still passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        spin(10ms);
    }
    return done();
}

// A body that is not a JSON object parses to an empty object, so field checks on it simply fail.
QJsonObject body(const RecordedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// The server's request list is expected to grow one request at a time: creation, then the control
// event, then the end call.
TEST(SessionWithService, CreatesReportsAndEnds) {
    // Only the creation path gets the JSON body; the event and end calls get 204 with no content.
    LoopbackHttpServer server([](const RecordedRequest& request) {
        if (request.target == "/api/sessions") {
            return Script::reply(201, created, "Content-Type: application/json\r\n");
        }
        return Script::reply(204);
    });
    fake::FakeWorld world;
    // Only the service client is replaced by the HTTP one; rooms, keep-awake and the rest stay
    // fakes, so world.rooms shows the room the session opened.
    SessionServices services = world.services();
    services.serviceClient = sessionApiClientFactory(server.url("/api"), {2s, 2s});
    SupportSession session(std::move(services), nullptr);

    ASSERT_TRUE(run(session.start()).completed);
    ASSERT_EQ(session.phase(), Phase::waiting) << session.error().value_or("").toStdString();
    EXPECT_EQ(session.code(), "731904");
    EXPECT_EQ(world.rooms->last()->url, "wss://lk.invalid");
    EXPECT_EQ(world.rooms->last()->token, "tok-9");
    ASSERT_EQ(server.requests().size(), 1u);
    // The version sent at creation must be the build's appVersion.
    EXPECT_EQ(body(server.requests()[0])["appVersion"], appVersion);

    world.rooms->last()->join("agent-1");
    world.rooms->last()->deliverMessage(
        protocol::makeMessage("control_request", {{"scope", "app"}}), "agent-1");
    // The event goes over real HTTP, so it needs the event loop to run before the server sees it.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    const RecordedRequest& event = server.requests()[1];
    EXPECT_EQ(event.target, "/api/sessions/s-42/events");
    // The token from the creation reply is reused as the bearer credential for later calls.
    EXPECT_EQ(event.header("authorization"), QByteArray("Bearer tok-9"));
    // The body is compared byte for byte, so key order and compact formatting both matter.
    EXPECT_EQ(event.body, R"({"type":"control_requested","scope":"app"})");

    ASSERT_TRUE(run(session.end()).completed);
    EXPECT_EQ(session.phase(), Phase::ended);
    // A total of three means nothing besides creation, the control event and the end call reached
    // the server.
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[2].target, "/api/sessions/s-42/end");
}

// A refused creation leaves the session idle, with the status and raw body joined as "HTTP
// <status>: <body>" as the error.
TEST(SessionWithService, RefusedCreationIsTheStartError) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return Script::reply(426, R"({"error":"update_required"})");
    });
    fake::FakeWorld world;
    SessionServices services = world.services();
    services.serviceClient = sessionApiClientFactory(server.url("/api"), {2s, 2s});
    SupportSession session(std::move(services), nullptr);

    ASSERT_TRUE(run(session.start()).completed);
    EXPECT_EQ(session.phase(), Phase::idle);
    EXPECT_EQ(session.error(), R"(HTTP 426: {"error":"update_required"})");
    // No room is opened and keep-awake is not held after the failure.
    EXPECT_TRUE(world.rooms->rooms.empty());
    EXPECT_FALSE(world.keepAwake->held);
}

TEST(SessionWithService, UnreachableServiceFailsTheStart) {
    fake::FakeWorld world;
    SessionServices services = world.services();
    // No server is started for this address, so the connection fails; with 1 s limits the failure
    // should come quickly.
    services.serviceClient = sessionApiClientFactory("http://127.0.0.1:9/api", {1s, 1s});
    SupportSession session(std::move(services), nullptr);
    ASSERT_TRUE(run(session.start()).completed);
    EXPECT_EQ(session.phase(), Phase::idle);
    // Only a non-empty error is required, since its text comes from the network failure.
    EXPECT_TRUE(session.error().has_value() && !session.error()->isEmpty());
}

}  // namespace
}  // namespace quorva::test
