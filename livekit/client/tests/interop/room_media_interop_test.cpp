// The room client while others in the room publish media it does not play, against the
// development server with an official-SDK publisher.
#include "interop_support.h"
#include "run_test.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <string>

namespace quorva::livekit::interop {
namespace {

/// Calls the server's RoomService API (JSON over Twirp); returns the HTTP status.
QCoro::Task<int> callRoomService(Devstack& server, RoomEvents& events, QString method,
                                 std::string body) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(
        QStringLiteral("http://%1:7880/twirp/livekit.RoomService/%2").arg(serverHost, method)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + server.adminToken().toUtf8());
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray::fromStdString(body)));
    QObject::connect(reply.get(), &QNetworkReply::finished, &events, [&] { events.changed(); });
    EXPECT_TRUE(co_await events.until([&] { return reply->isFinished(); }));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    EXPECT_EQ(status, 200) << method.toStdString() << ": " << reply->readAll().toStdString();
    co_return status;
}

/// A message each way: ours, echoed by the agent, and one the agent sends.
QCoro::Task<> dataBothWays(Room& room, RoomEvents& events, SdkPeer& agent, int round,
                           std::string when) {
    const QByteArray echoed = "echo " + QByteArray::number(round);
    DataPublishOptions echo;
    echo.topic = QStringLiteral("echo");
    if (!room.localParticipant()) {
        ADD_FAILURE() << "the room is gone " << when;
        co_return;
    }
    co_await room.localParticipant()->publishData(echoed, echo);
    const std::string sent = "from the agent " + std::to_string(round);
    Json command = Json::object();
    command["cmd"] = "publish";
    command["topic"] = "qs.control";
    command["payload"] = sent;
    agent.send(command);
    const auto arrived = [&](const QByteArray& payload) {
        return std::any_of(events.data.begin(), events.data.end(),
                           [&](const RoomEvents::Data& d) { return d.payload == payload; });
    };
    const bool both = co_await events.until(
        [&] { return arrived(echoed) && arrived(QByteArray::fromStdString(sent)); });
    EXPECT_TRUE(both) << "data stopped " << when;
}

/// UpdateSubscriptions for our client and the given tracks.
std::string subscriptionsBody(const Json& trackSids, bool subscribe) {
    Json body = Json::object();
    body["room"] = "room-1";
    body["identity"] = "client";
    body["track_sids"] = trackSids;
    body["subscribe"] = subscribe;
    return body.dump();
}

// Someone in the room publishes a camera and a microphone while ours asks for nothing
// (auto_subscribe off); then a room admin subscribes ours to them anyway, as LiveKit's
// UpdateSubscriptions allows. The media reaches a client that plays none of it: the
// session stays up and data flows both ways throughout, and after the media is gone.
QCoro::Task<> mediaTowardTheClient(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-1")));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    agent.send(Json::parse(R"({"cmd":"echo","topic":"echo"})"));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("echoing"))).is_null());
    RoomOptions options = roomyOptions();
    Room room(options);
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    int round = 0;

    agent.send(Json::parse(R"({"cmd":"publishMedia"})"));
    const Json published = co_await agent.next(QStringLiteral("mediaPublished"), 60s);
    if (published.is_null()) {
        ADD_FAILURE() << "the agent published no media: "
                      << agent.errors().join('\n').toStdString();
        co_return;
    }
    co_await dataBothWays(room, events, agent, ++round, "once the agent published media");

    Json trackSids = Json::array();
    trackSids.push_back(published["video"]);
    trackSids.push_back(published["audio"]);
    const int subscribed = co_await callRoomService(
        server, events, QStringLiteral("UpdateSubscriptions"), subscriptionsBody(trackSids, true));
    EXPECT_EQ(subscribed, 200);
    // The publisher hears of each subscription once our client answered its offer.
    for (const Json& sid : trackSids) {
        const Json seen = co_await agent.next(QStringLiteral("localTrackSubscribed"), 60s,
                                              [&](const Json& e) { return e["sid"] == sid; });
        EXPECT_FALSE(seen.is_null()) << "our client never answered an offer with " << sid;
    }
    for (int i = 0; i < 10; ++i) {
        co_await dataBothWays(room, events, agent, ++round, "while media arrived");
    }

    agent.send(Json::parse(R"({"cmd":"unpublishMedia"})"));
    EXPECT_FALSE((co_await agent.next(QStringLiteral("mediaUnpublished"), 60s)).is_null());
    co_await dataBothWays(room, events, agent, ++round, "after the media was unpublished");

    EXPECT_EQ(room.state(), ConnectionState::connected);
    EXPECT_EQ(events.reconnecting, 0);
    EXPECT_TRUE(events.roomDisconnects.empty());
    EXPECT_TRUE(agent.errors().isEmpty()) << agent.errors().join('\n').toStdString();
    co_await room.dispose();
}

// Media through the SDK and the server beside other tests on two cores would run out
// the SDK's own transport time-outs: this binary runs alone (SERIAL).
TEST(RoomMediaInterop, KeepsItsSessionWhileOthersPublishMedia) {
    Devstack server;
    ASSERT_NO_THROW(server.start());
    runTest(mediaTowardTheClient(server), 240s);
}

}  // namespace
}  // namespace quorva::livekit::interop
