// The room client against the development server, with official-SDK participants as
// the other side.
#include "interop_fixture.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>

namespace quorva::livekit::testing {
namespace {

class RoomInterop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    Devstack server;
};

QCoro::Task<> joinAndLeave(Devstack& server) {
    SdkPeer first(server.url(), server.token(QStringLiteral("agent-first")));
    const Json firstJoined = co_await first.next(QStringLiteral("joined"));
    EXPECT_FALSE(firstJoined.is_null()) << "the SDK participant did not join";

    Room room;
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    EXPECT_EQ(room.state(), ConnectionState::connected);
    EXPECT_NE(room.localParticipant(), nullptr);
    if (room.localParticipant()) {
        EXPECT_EQ(room.localParticipant()->identity(), QStringLiteral("client"));
    }
    EXPECT_EQ(room.remoteParticipantIdentities(), QStringList{QStringLiteral("agent-first")});
    const Json seen = co_await first.next(QStringLiteral("participantConnected"), 20s,
                                          [](const Json& e) { return e["identity"] == "client"; });
    EXPECT_FALSE(seen.is_null()) << "the SDK participant did not see ours";

    SdkPeer second(server.url(), server.token(QStringLiteral("agent-second")));
    EXPECT_TRUE(co_await events.until([&] { return !events.connected.isEmpty(); }));
    EXPECT_EQ(events.connected, QStringList{QStringLiteral("agent-second")});
    EXPECT_EQ(room.remoteParticipantIdentities(),
              (QStringList{QStringLiteral("agent-first"), QStringLiteral("agent-second")}));

    first.send({{"cmd", "leave"}});
    EXPECT_TRUE(co_await events.until([&] { return !events.disconnectedParticipants.isEmpty(); }));
    EXPECT_EQ(events.disconnectedParticipants, QStringList{QStringLiteral("agent-first")});
    EXPECT_EQ(room.remoteParticipantIdentities(), QStringList{QStringLiteral("agent-second")});

    co_await room.disconnect();
    EXPECT_EQ(room.state(), ConnectionState::disconnected);
    EXPECT_EQ(room.localParticipant(), nullptr);
    EXPECT_EQ(events.roomDisconnects, std::vector{DisconnectReason::clientInitiated});
    const Json left = co_await second.next(QStringLiteral("participantDisconnected"), 20s,
                                           [](const Json& e) { return e["identity"] == "client"; });
    EXPECT_FALSE(left.is_null()) << "the SDK participant did not see ours leave";
    co_await room.dispose();
}

TEST_F(RoomInterop, JoinsSeesParticipantsAndLeavesBothWays) {
    run(joinAndLeave(server));
}

}  // namespace
}  // namespace quorva::livekit::testing
