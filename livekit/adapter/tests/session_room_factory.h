// The room factory of the session tests: a test tone for the microphone, and a connect
// time-out that a loaded sanitizer run does not reach (the time-out has tests of its own).
#pragma once

#include "livekit_room_factory.h"

#include <chrono>
#include <memory>

namespace quorva::livekit::interop {

inline std::shared_ptr<LiveKitRoomFactory> sessionRoomFactory() {
    LiveKitRoomFactory::Options options;
    options.microphoneSource =
        QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
    options.connectTimeout = std::chrono::seconds(60);
    return std::make_shared<LiveKitRoomFactory>(std::move(options));
}

}  // namespace quorva::livekit::interop
