// The room client against a server that runs ICE as LiveKit's does with ICE-lite: it
// sends no connectivity checks of its own and gives up on a client it has heard nothing
// from for 15 s (leave RESUME). An idle room must stay up all the same.
#include "interop_support.h"
#include "run_test.h"

#include <gtest/gtest.h>

namespace quorva::livekit::interop {
namespace {

QCoro::Task<> staysUpWhileIdle(Devstack& server) {
    SdkPeer agent(server.url(), server.token(QStringLiteral("agent-1")));
    // Roomy waits: on a loaded machine a sanitizer build joins slowly.
    EXPECT_FALSE((co_await agent.next(QStringLiteral("joined"), joinWait)).is_null());
    agent.send({{"cmd", "echo"}, {"topic", "echo"}});
    EXPECT_FALSE((co_await agent.next(QStringLiteral("echoing"))).is_null());
    RoomOptions options = roomyOptions();
    Room room(options);
    RoomEvents events(room);
    co_await room.connect(server.url(), server.token(QStringLiteral("client")));
    EXPECT_EQ(room.state(), ConnectionState::connected);

    // Twice the server's 15 s: a client that stayed silent would have been sent away
    // (and the room would be recovering) well before the end.
    const bool interrupted = co_await events.until(
        [&] { return events.reconnecting > 0 || !events.roomDisconnects.empty(); }, 30s);
    EXPECT_FALSE(interrupted) << "the server gave up on the idle client";
    EXPECT_EQ(room.state(), ConnectionState::connected);
    if (room.state() != ConnectionState::connected) {
        co_return;
    }

    EXPECT_EQ(co_await dataStillFlows(room, events, agent, "still here"), "")
        << "after the idle time";
    co_await room.disconnect();
    co_await room.dispose();
}

// With disable_ice_lite honoured the server checks our client itself; a server that
// ignores it (LiveKit before 1.7.1) leaves the keep-alive to the client alone.
class IceLiteServer : public ::testing::TestWithParam<const char*> {};

TEST_P(IceLiteServer, IdleRoomStaysConnected) {
    QStringList arguments{QStringLiteral("--ice-lite")};
    if (const QString extra = QString::fromLatin1(GetParam()); !extra.isEmpty()) {
        arguments.append(extra);
    }
    Devstack server(serverHost, arguments);
    ASSERT_NO_THROW(server.start());
    runTest(staysUpWhileIdle(server), 150s);
}

INSTANTIATE_TEST_SUITE_P(Servers, IceLiteServer, ::testing::Values("", "--ignore-disable-ice-lite"),
                         [](const auto& info) {
                             return std::string(info.param).empty() ? std::string("Current")
                                                                    : std::string("Before1_7_1");
                         });

}  // namespace
}  // namespace quorva::livekit::interop
