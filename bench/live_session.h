// What the benchmarks of the session's command path share: a session on the in-memory
// fakes, live, with the supporter "agent-1" present and control of the app granted, and the
// app's bar in the top-right corner of the shared screen as while a session is live.
#pragma once

#include "session/fake/fake_services.h"
#include "session/support_session.h"

#include <memory>
#include <optional>

namespace quorva::bench {

class LiveSession {
public:
    LiveSession() : session(world.services(), [](QRect) { return barBounds(); }) {
        session.start();
        room = world.rooms->last();
        room->join(QStringLiteral("agent-1"));
        room->deliverMessage(protocol::makeMessage("control_request", {{"scope", "app"}}),
                             QStringLiteral("agent-1"));
        session.answerControl(true);
    }

    /// Whether the session got there; a benchmark without it measures nothing.
    bool ready() const { return session.phase() == Phase::active && session.grants().app; }

    fake::FakeWorld world;
    SupportSession session;
    std::shared_ptr<fake::FakeRoom> room;

private:
    static QCoro::Task<std::optional<NormalizedRect>> barBounds() {
        co_return NormalizedRect{0.8, 0.0, 1.0, 0.1};
    }
};

}  // namespace quorva::bench
