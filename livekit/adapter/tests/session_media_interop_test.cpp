// The real support session on the LiveKit client and quorva-devstack: the screen of a
// private X server (Qt's own screen list on xcb) is shared when the session starts, an
// official-SDK supporter joining by the session's code makes it active and switches the
// microphone (an injected test tone), and the supporter's "end" takes the share away.
#include "capture_screen_media.h"
#include "session_room_factory.h"

#include "interop/interop_support.h"
#include "interop/run_test.h"

#include "session/fake/fake_services.h"
#include "session/support_session.h"

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <algorithm>
#include <map>

namespace quorva::livekit::interop {
namespace {

QString controlMessage(const Json& fields) {
    Json message = {{"v", 1},
                    {"t", fields["t"]},
                    {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}};
    for (const auto& [key, value] : fields.items()) {
        if (key != "t") {
            message[key] = value;
        }
    }
    return QString::fromStdString(message.dump());
}

QCoro::Task<> liveSession(Devstack& server) {
    fake::FakeWorld world;
    SessionServices services = world.services();
    services.rooms = sessionRoomFactory();
    services.media = std::make_shared<CaptureScreenMedia>();
    // The service and the room on loopback, as the client accepts plain connections there
    // only; the supporter's SDK reaches the same server on the namespace's address.
    services.serviceClient = sessionApiClientFactory(QStringLiteral("http://127.0.0.1:7880/api"));
    SupportSession session(std::move(services), nullptr);
    RoomEvents wake;
    QObject::connect(&session, &SupportSession::changed, &wake, [&] { wake.changed(); });

    co_await session.start();
    EXPECT_EQ(session.phase(), Phase::waiting) << session.error().value_or("").toStdString();
    if (session.phase() != Phase::waiting || !session.code()) {
        co_return;
    }

    const QJsonObject joined = co_await joinByCode(*session.code());
    const QString token = joined.value(QStringLiteral("token")).toString();
    EXPECT_FALSE(token.isEmpty()) << QJsonDocument(joined).toJson().toStdString();
    SdkPeer agent(server.url(), token);
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    const Json video = co_await agent.next(QStringLiteral("trackSubscribed"), 20s,
                                           [](const Json& e) { return e["kind"] == "video"; });
    EXPECT_FALSE(video.is_null()) << "the supporter did not get the screen share";
    const std::string client = video.value("from", "");
    EXPECT_EQ(client.rfind("client-", 0), 0U) << client;
    EXPECT_TRUE(co_await wake.until([&] { return session.phase() == Phase::active; }))
        << "the supporter did not make the session active";

    agent.send({{"cmd", "watchVideo"}, {"ms", 1000}});
    const Json frames = co_await agent.next(QStringLiteral("video"), 20s);
    EXPECT_EQ(frames.value("sizes", Json::array()), Json::array({"1280x800"})) << frames.dump();

    // The supporter switches the microphone on.
    agent.send({{"cmd", "publish"},
                {"topic", "qs.control"},
                {"payload", controlMessage({{"t", "mic"}, {"on", true}}).toStdString()}});
    const Json audio = co_await agent.next(QStringLiteral("trackSubscribed"), 20s,
                                           [](const Json& e) { return e["kind"] == "audio"; });
    EXPECT_FALSE(audio.is_null()) << "the supporter did not get the microphone";
    EXPECT_TRUE(co_await wake.until([&] { return session.micOn(); }));

    // The supporter ends the session: the teardown stops the share before leaving.
    agent.send({{"cmd", "publish"},
                {"topic", "qs.control"},
                {"payload", controlMessage({{"t", "end"}, {"reason", "done"}}).toStdString()}});
    EXPECT_TRUE(co_await wake.until([&] { return session.phase() == Phase::ended; }));
    EXPECT_EQ(session.endReason(), QStringLiteral("ended_by_agent"));
    const Json gone = co_await agent.next(QStringLiteral("trackUnpublished"), 20s,
                                          [](const Json& e) { return e["kind"] == "video"; });
    EXPECT_FALSE(gone.is_null()) << "the supporter did not see the share go";
    const Json left = co_await agent.next(QStringLiteral("participantDisconnected"), 20s);
    EXPECT_EQ(left.value("identity", ""), client);
}

/// Asks the development server to break the client's connection the way `fault` says.
QCoro::Task<int> injectFault(QString room, QString identity, QString fault) {
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:7880/test/rooms/%1/participants/%2/%3")
                 .arg(room, identity, fault)));
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
    co_await reply.get();
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

/// The client's tracks as the supporter sees them, by kind: published, and subscribed.
struct SeenTracks {
    std::map<std::string, int> published;
    std::map<std::string, int> subscribed;
};

QCoro::Task<SeenTracks> tracksOf(SdkPeer& agent, std::string identity) {
    agent.send({{"cmd", "tracksOf"}, {"identity", identity}});
    const Json seen = co_await agent.next(QStringLiteral("tracksOf"));
    SeenTracks tracks;
    for (const Json& track : seen.value("tracks", Json::array())) {
        ++tracks.published[track.value("kind", "")];
        if (track.value("subscribed", false)) {
            ++tracks.subscribed[track.value("kind", "")];
        }
    }
    co_return tracks;
}

/// A command that needs control, sent until its "ack" comes back (what the supporter sent
/// while the client was away is lost); the ack, or null JSON after `attempts`.
QCoro::Task<Json> commandAnswered(SdkPeer& agent, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const Json pointer = {{"v", 1}, {"t", "pointer"}, {"id", id}, {"x", 0.5}, {"y", 0.5}};
        agent.send({{"cmd", "publish"}, {"topic", "qs.control"}, {"payload", pointer.dump()}});
        const Json ack = co_await agent.next(QStringLiteral("data"), 4s, [&](const Json& e) {
            const Json message = Json::parse(e.value("payload", ""), nullptr, false);
            return message.is_object() && message.value("t", "") == "ack" &&
                   message.value("ref", "") == id;
        });
        if (!ack.is_null()) {
            co_return Json::parse(ack.value("payload", ""));
        }
    }
    co_return Json();
}

// The server breaks the client's connection mid-session: the session stays active, and
// once the client is back the same supporter keeps control, watches the screen and hears
// the microphone again, with no track twice.
QCoro::Task<> recoveredSession(Devstack& server, QString fault) {
    fake::FakeWorld world;
    SessionServices services = world.services();
    services.rooms = sessionRoomFactory();
    services.media = std::make_shared<CaptureScreenMedia>();
    services.serviceClient = sessionApiClientFactory(QStringLiteral("http://127.0.0.1:7880/api"));
    SupportSession session(std::move(services), nullptr);
    RoomEvents wake;
    std::vector<Phase> phases;
    QObject::connect(&session, &SupportSession::changed, &wake, [&] {
        phases.push_back(session.phase());
        wake.changed();
    });

    co_await session.start();
    EXPECT_EQ(session.phase(), Phase::waiting) << session.error().value_or("").toStdString();
    if (session.phase() != Phase::waiting || !session.code()) {
        co_return;
    }
    const QJsonObject joined = co_await joinByCode(*session.code());
    SdkPeer agent(server.url(), joined.value(QStringLiteral("token")).toString());
    const Json video = co_await agent.next(QStringLiteral("trackSubscribed"), 30s,
                                           [](const Json& e) { return e["kind"] == "video"; });
    const std::string client = video.value("from", "");
    EXPECT_FALSE(client.empty()) << "the supporter did not get the screen share";
    EXPECT_TRUE(co_await wake.until([&] { return session.phase() == Phase::active; }));
    // Control, granted by the person, and the microphone, switched on by the supporter.
    agent.send({{"cmd", "publish"},
                {"topic", "qs.control"},
                {"payload",
                 controlMessage({{"t", "control_request"}, {"scope", "device"}}).toStdString()}});
    EXPECT_TRUE(co_await wake.until([&] { return session.controlRequest().has_value(); }));
    co_await session.answerControl(true);
    agent.send({{"cmd", "publish"},
                {"topic", "qs.control"},
                {"payload", controlMessage({{"t", "mic"}, {"on", true}}).toStdString()}});
    EXPECT_FALSE((co_await agent.next(QStringLiteral("trackSubscribed"), 30s, [](const Json& e) {
                     return e["kind"] == "audio";
                 })).is_null());
    EXPECT_TRUE(session.grants().device);
    if (client.empty() || !session.grants().device) {
        co_return;
    }
    phases.clear();

    EXPECT_EQ(co_await injectFault(joined.value(QStringLiteral("room")).toString(),
                                   QString::fromStdString(client), fault),
              204);

    // Control data flows again, and control is still the supporter's.
    const Json ack = co_await commandAnswered(agent, 20);
    EXPECT_FALSE(ack.is_null()) << "no answer from the client after the recovery";
    EXPECT_EQ(ack.value("ok", false), true) << ack.dump();
    EXPECT_TRUE(session.grants().device);
    EXPECT_TRUE(session.micOn());
    // Every track once, and subscribed.
    SeenTracks tracks;
    for (int i = 0; i < 60; ++i) {
        tracks = co_await tracksOf(agent, client);
        if (tracks.published == tracks.subscribed && tracks.subscribed["video"] == 1 &&
            tracks.subscribed["audio"] == 1) {
            break;
        }
        co_await agent.next(QStringLiteral("trackSubscribed"), 500ms);
    }
    EXPECT_EQ(tracks.published, (std::map<std::string, int>{{"audio", 1}, {"video", 1}}));
    EXPECT_EQ(tracks.subscribed, (std::map<std::string, int>{{"audio", 1}, {"video", 1}}));
    agent.send({{"cmd", "watchVideo"}, {"ms", 500}});
    const Json frames = co_await agent.next(QStringLiteral("video"), 30s);
    EXPECT_GT(frames.value("frames", 0), 1) << frames.dump();
    // The session never left "active".
    EXPECT_EQ(session.phase(), Phase::active);
    EXPECT_TRUE(
        std::all_of(phases.begin(), phases.end(), [](Phase p) { return p == Phase::active; }));
    co_await session.end();
    EXPECT_EQ(session.endReason(), QStringLiteral("user_ended"));
}

class SessionRecovery : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionRecovery, TheSessionSurvivesTheServerBreakingTheConnection) {
    Devstack server(QStringLiteral("0.0.0.0"), {QStringLiteral("--test-hooks")});
    ASSERT_NO_THROW(server.start());
    runTest(recoveredSession(server, QString::fromLatin1(GetParam())), 180s);
}

// Resumed connections. A new join (leave{RECONNECT}) is covered by the room's own
// recovery test, with time limits a loaded machine can meet: here the session's room has
// the product's 15 s, and on a loaded machine (a sanitizer build, the screen encoder, two
// new PeerConnections) the new join alone sometimes takes all of it (one run in three).
INSTANTIATE_TEST_SUITE_P(Faults, SessionRecovery, ::testing::Values("leave-resume", "close-signal"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST(SessionMedia, ASessionSharesTheScreenUntilTheSupporterEndsIt) {
    Devstack server(QStringLiteral("0.0.0.0"));
    ASSERT_NO_THROW(server.start());
    runTest(liveSession(server), 120s);
}

}  // namespace
}  // namespace quorva::livekit::interop
