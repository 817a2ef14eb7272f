// The session's room service (app/platform/room.h) on this project's LiveKit client.
#pragma once

#include "platform/room.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace quorva::livekit {

namespace media {
class ScreenCapture;
}

/// Makes rooms backed by quorva::livekit::Room. The host registers it in the room-client
/// role. Screen ids are those that CaptureScreenMedia lists.
/// Failures are std::exception subclasses with readable texts (RoomError, ConnectError,
/// media::MediaError when the screen or the microphone cannot be captured).
/// Thread: the Qt main thread, like the rooms it makes.
class LiveKitRoomFactory : public quorva::RoomFactory {
public:
    struct Options {
        /// The only addresses ICE may use (none: the client decides).
        QStringList localAddresses;
        /// The microphone's source as a gst-launch description; empty: the default device.
        QString microphoneSource;
        /// The screen capture the rooms share (the one CaptureScreenMedia lists, so a
        /// screen the person picked there is the one captured); null: each room its own.
        std::shared_ptr<media::ScreenCapture> screenCapture;
        /// A room that is not joined within this time fails to connect.
        std::chrono::milliseconds connectTimeout{15'000};
    };
    explicit LiveKitRoomFactory(QStringList localAddresses = {});
    explicit LiveKitRoomFactory(Options options);
    std::shared_ptr<quorva::Room> createRoom() override;

private:
    Options options_;
};

}  // namespace quorva::livekit
