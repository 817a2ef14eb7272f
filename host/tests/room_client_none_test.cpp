// The room-client and screens roles of a build without LiveKit: registered all the same,
// with a room that refuses every start with a text that says why and no screens.
#include "platform/room.h"
#include "platform/screen_media.h"
#include "plugins/room_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorva::host {
namespace {

QCoro::Task<> failureOf(QCoro::Task<> step, std::string* what) {
    try {
        co_await std::move(step);
    } catch (const std::exception& failure) {
        *what = failure.what();
    }
}

TEST(NoRoomClient, RegistersARoomThatRefusesEveryStart) {
    PluginRegistry registry;
    registerRoomClient(registry);
    EXPECT_EQ(registry.order(),
              (std::vector<PluginRole>{PluginRole::roomClient, PluginRole::screens}));
    const std::shared_ptr<ScreenMedia> screens = registry.find<PluginRole::screens>();
    ASSERT_NE(screens, nullptr);
    QCoro::Task<std::vector<CaptureSource>> listing = screens->screenSources();
    EXPECT_TRUE(listing.isReady());
    const std::shared_ptr<RoomFactory> factory = registry.find<PluginRole::roomClient>();
    ASSERT_NE(factory, nullptr);
    const std::shared_ptr<Room> room = factory->createRoom();

    std::string connectFailure;
    EXPECT_TRUE(failureOf(room->connect(QStringLiteral("wss://room.invalid"), QStringLiteral("t")),
                          &connectFailure)
                    .isReady());
    EXPECT_EQ(connectFailure, "no LiveKit room client is installed in this build");
    EXPECT_EQ(room->localParticipant(), nullptr);
    EXPECT_TRUE(room->remoteParticipantIdentities().isEmpty());

    // Teardown works as on a real room.
    const std::unique_ptr<RoomSubscription> subscription = room->subscribe({});
    ASSERT_NE(subscription, nullptr);
    EXPECT_TRUE(subscription->dispose().isReady());
    EXPECT_TRUE(room->disconnect().isReady());
    EXPECT_TRUE(room->dispose().isReady());
}

}  // namespace
}  // namespace quorva::host
