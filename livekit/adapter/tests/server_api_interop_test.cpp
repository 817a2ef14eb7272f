// What a deployment's backend does to a live session, through the official
// livekit-server-sdk against quorva-devstack: a token without the right to share the
// screen, the server API removing the client, deleting its room and muting its
// microphone. The session and the room client are the real ones; the supporter is an
// official @livekit/rtc-node participant.
#include "capture_screen_media.h"
#include "session_room_factory.h"

#include "interop/interop_support.h"
#include "interop/run_test.h"

#include "session/fake/fake_services.h"
#include "session/support_session.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <optional>
#include <string>
#include <vector>

namespace quorva::livekit::interop {
namespace {

/// The claims of a signed token (its middle part), unverified.
Json tokenClaims(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return Json();
    }
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return Json::parse(payload.toStdString(), nullptr, false);
}

/// The support service as it is, except that the room token of a new session is one the
/// server SDK signs for the same room and identity, with `grant` added. The service's own
/// calls keep the service's token, their bearer secret.
class RegrantedService : public ServiceClient {
public:
    RegrantedService(std::unique_ptr<ServiceClient> service, const Devstack& server, Json grant)
        : service_(std::move(service)), server_(server), grant_(std::move(grant)) {}

    QCoro::Task<CreatedSession> create() override {
        CreatedSession created = co_await service_->create();
        serviceToken_ = created.token;
        const Json minted =
            co_await server_.serverApi(QStringLiteral("token"), tokenRequest(created.token));
        if (!minted.contains("token")) {
            throw std::runtime_error("no token: " + minted.dump());
        }
        created.token = QString::fromStdString(minted["token"].get<std::string>());
        co_return created;
    }
    QCoro::Task<> event(CreatedSession session, QString type, EventFields fields) override {
        session.token = serviceToken_;
        co_await service_->event(std::move(session), std::move(type), std::move(fields));
    }
    QCoro::Task<> end(CreatedSession session) override {
        session.token = serviceToken_;
        co_await service_->end(std::move(session));
    }

private:
    /// The same room and identity as `serviceToken`, with the grant.
    Json tokenRequest(const QString& serviceToken) const {
        const Json claims = tokenClaims(serviceToken);
        const Json video = claims.value("video", Json::object());
        return {{"identity", claims.value("sub", std::string())},
                {"room", video.value("room", std::string())},
                {"grant", grant_}};
    }

    std::unique_ptr<ServiceClient> service_;
    const Devstack& server_;
    Json grant_;
    QString serviceToken_;
};

SessionServices liveServices(fake::FakeWorld& world) {
    SessionServices services = world.services();
    services.rooms = sessionRoomFactory();
    services.media = std::make_shared<CaptureScreenMedia>();
    // The service and the room on loopback, as the client accepts plain connections there
    // only; the supporter's SDK reaches the same server on the namespace's address.
    services.serviceClient = sessionApiClientFactory(QStringLiteral("http://127.0.0.1:7880/api"));
    return services;
}

std::string controlMessage(Json fields) {
    fields["v"] = 1;
    fields["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return fields.dump();
}

/// A session shared with a supporter who joined by its code.
struct LiveSession {
    fake::FakeWorld world;
    SupportSession session{liveServices(world), nullptr};
    RoomEvents wake;
    std::unique_ptr<SdkPeer> agent;
    /// The client's room and identity.
    QString room;
    std::string client;

    LiveSession() {
        QObject::connect(&session, &SupportSession::changed, &wake, [this] { wake.changed(); });
    }

    /// Started, joined and active; false (with the failure recorded) otherwise.
    QCoro::Task<bool> open(const Devstack& server) {
        co_await session.start();
        EXPECT_EQ(session.phase(), Phase::waiting) << session.error().value_or("").toStdString();
        if (session.phase() != Phase::waiting || !session.code()) {
            co_return false;
        }
        const QJsonObject joined = co_await joinByCode(*session.code());
        room = joined.value(QStringLiteral("room")).toString();
        agent = std::make_unique<SdkPeer>(server.url(),
                                          joined.value(QStringLiteral("token")).toString());
        const Json video = co_await agent->next(QStringLiteral("trackSubscribed"), 30s,
                                                [](const Json& e) { return e["kind"] == "video"; });
        client = video.value("from", "");
        EXPECT_FALSE(client.empty()) << "the supporter did not get the screen share";
        EXPECT_TRUE(co_await wake.until([this] { return session.phase() == Phase::active; }));
        co_return !client.empty() && session.phase() == Phase::active;
    }
};

// A token that may publish the microphone only: the start fails with the server's
// refusal of the screen share, not once the client has waited for a confirmation.
QCoro::Task<> refusedScreenShare(Devstack& server) {
    fake::FakeWorld world;
    SessionServices services = liveServices(world);
    services.serviceClient = [&server, real = std::move(services.serviceClient)] {
        return std::make_unique<RegrantedService>(
            real(), server, Json{{"canPublishSources", Json::array({"microphone"})}});
    };
    SupportSession session(std::move(services), nullptr);
    co_await session.start();
    EXPECT_EQ(session.phase(), Phase::idle);
    const std::string error = session.error().value_or("").toStdString();
    EXPECT_NE(error.find("NOT_ALLOWED"), std::string::npos) << error;
    EXPECT_FALSE(session.code().has_value());
}

TEST(ServerApi, AScreenShareTheTokenDoesNotAllowFailsTheStartWithTheServersReason) {
    Devstack server(QStringLiteral("0.0.0.0"));
    ASSERT_NO_THROW(server.start());
    runTest(refusedScreenShare(server), 120s);
}

// The server API takes the client out of the room: the session ends as after any lost
// room, and the supporter sees the client go.
QCoro::Task<> sessionEndedByServer(Devstack& server, QString call) {
    LiveSession live;
    if (!co_await live.open(server)) {
        co_return;
    }
    const Json participant = {{"room", live.room.toStdString()}, {"identity", live.client}};
    const Json done = co_await server.serverApi(call, participant);
    EXPECT_FALSE(done.contains("error")) << done.dump();
    EXPECT_TRUE(co_await live.wake.until([&] { return live.session.phase() == Phase::ended; }));
    EXPECT_EQ(live.session.endReason(), QStringLiteral("disconnected"));
    const Json gone = co_await live.agent->next(call == QStringLiteral("deleteRoom")
                                                    ? QStringLiteral("disconnected")
                                                    : QStringLiteral("participantDisconnected"));
    EXPECT_FALSE(gone.is_null()) << "the supporter did not see the client go";
}

class SessionEndedByServer : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionEndedByServer, TheSessionEnds) {
    Devstack server(QStringLiteral("0.0.0.0"));
    ASSERT_NO_THROW(server.start());
    runTest(sessionEndedByServer(server, QString::fromLatin1(GetParam())), 120s);
}

INSTANTIATE_TEST_SUITE_P(Calls, SessionEndedByServer,
                         ::testing::Values("removeParticipant", "deleteRoom"),
                         [](const auto& info) { return std::string(info.param); });

// The server mutes the microphone the supporter switched on: the supporter hears that
// it is off, as when the person switches it off.
QCoro::Task<> microphoneMutedByServer(Devstack& server) {
    LiveSession live;
    if (!co_await live.open(server)) {
        co_return;
    }
    live.agent->send({{"cmd", "publish"},
                      {"topic", "qs.control"},
                      {"payload", controlMessage({{"t", "mic"}, {"on", true}})}});
    EXPECT_TRUE(co_await live.wake.until([&] { return live.session.micOn(); }));
    const auto micState = [](const Json& e) {
        const Json message = Json::parse(e.value("payload", ""), nullptr, false);
        return message.is_object() && message.value("t", "") == "mic_state";
    };
    const Json on = co_await live.agent->next(QStringLiteral("data"), 20s, micState);
    EXPECT_EQ(Json::parse(on.value("payload", "{}")).value("on", false), true) << on.dump();

    const Json participant = {{"room", live.room.toStdString()}, {"identity", live.client}};
    const Json muted = co_await server.serverApi(QStringLiteral("muteMicrophone"), participant);
    EXPECT_EQ(muted.value("muted", false), true) << muted.dump();
    const Json off = co_await live.agent->next(QStringLiteral("data"), 20s, micState);
    EXPECT_EQ(Json::parse(off.value("payload", "{}")).value("on", true), false) << off.dump();
    EXPECT_FALSE(live.session.micOn());
    EXPECT_EQ(live.session.phase(), Phase::active);
    co_await live.session.end();
}

TEST(ServerApi, MutingTheMicrophoneTellsTheSupporterItIsOff) {
    Devstack server(QStringLiteral("0.0.0.0"));
    ASSERT_NO_THROW(server.start());
    runTest(microphoneMutedByServer(server), 120s);
}

}  // namespace
}  // namespace quorva::livekit::interop
