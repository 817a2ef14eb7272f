// The real support session on the LiveKit client and quorva-devstack: the screen of a
// private X server (Qt's own screen list on xcb) is shared when the session starts, an
// official-SDK supporter joining by the session's code makes it active and switches the
// microphone (an injected test tone), and the supporter's "end" takes the share away.
#include "capture_screen_media.h"
#include "livekit_room_factory.h"

#include "input/testing/xvfb_server.h"
#include "interop/interop_support.h"
#include "interop/run_test.h"
#include "test_support/network_namespace.h"

#include "session/fake/fake_services.h"
#include "session/support_session.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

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
    services.rooms = std::make_shared<LiveKitRoomFactory>(LiveKitRoomFactory::Options{
        {}, QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5"), nullptr});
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
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"))).is_null());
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

TEST(SessionMedia, ASessionSharesTheScreenUntilTheSupporterEndsIt) {
    Devstack server(QStringLiteral("0.0.0.0"));
    ASSERT_NO_THROW(server.start());
    runTest(liveSession(server), 120s);
}

}  // namespace
}  // namespace quorva::livekit::interop

int main(int argc, char** argv) {
    std::vector<char*> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs neither the network nor a display.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    quorva::test::enterNetworkNamespace(static_cast<int>(original.size()), original.data());
    // The X server is started inside the namespace, before Qt picks its platform.
    const quorva::test::XvfbServer xvfb;
    xvfb.makeDefaultDisplay();
    QGuiApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
