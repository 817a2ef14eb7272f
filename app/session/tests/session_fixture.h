// A support session on the in-memory fakes, with helpers that play the supporter.
// Every fake completes at once, so a test drives the session without an event loop; waits
// run in virtual time through world.time.
#pragma once

#include "session/fake/fake_services.h"
#include "session/phase.h"
#include "session/support_session.h"
#include "test_support/qt_printers.h"

#include <gtest/gtest.h>
#include <QStringList>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorva::test {

using protocol::Json;

/// Asserts that a task has already completed (every fake answers at once).
inline void completed(QCoro::Task<> task) {
    EXPECT_TRUE(task.isReady());
}

using session::phaseName;

class SessionTest : public ::testing::Test {
protected:
    SessionTest() = default;

    /// Makes the session; tests may configure `world` first.
    SupportSession& session() {
        if (!session_) {
            session_ = std::make_unique<SupportSession>(world.services(), ownWindowFn());
            QObject::connect(session_.get(), &SupportSession::changed, [this] {
                ++notifications;
                phases.push_back(phaseName(session_->phase()));
            });
        }
        return *session_;
    }

    void destroySession() { session_.reset(); }

    OwnWindow ownWindowFn() {
        return [this](QRect screen) -> QCoro::Task<std::optional<NormalizedRect>> {
            return windowBounds(this, screen);
        };
    }
    static QCoro::Task<std::optional<NormalizedRect>> windowBounds(SessionTest* test,
                                                                   QRect screen) {
        ++test->windowQueries;
        test->windowScreens.push_back(screen);
        co_return std::optional<NormalizedRect>(test->window);
    }

    /// Starts a session and checks it is live.
    void startLive() {
        completed(session().start());
        ASSERT_EQ(session().phase(), Phase::waiting)
            << session().error().value_or("").toStdString();
    }

    fake::FakeRoom& room() {
        auto room = world.rooms->last();
        EXPECT_TRUE(room != nullptr);
        return *room;
    }

    /// Live, with the supporter "agent-1" present.
    void startActive() {
        startLive();
        room().join("agent-1");
        ASSERT_EQ(session().phase(), Phase::active);
    }

    /// Sends a message of `type` from `sender`; returns its id.
    std::string deliver(std::string_view type, Json fields = Json::object(),
                        const QString& sender = "agent-1") {
        Json message = protocol::makeMessage(type, fields);
        room().deliverMessage(message, sender);
        return message["id"].get<std::string>();
    }

    /// Live, supporter present, control granted.
    void startGranted() {
        startActive();
        deliver("control_request", {{"scope", "app"}});
        completed(session().answerControl(true));
        ASSERT_TRUE(session().grants().app && session().grants().device);
    }

    /// The "ack" messages that answer `ref`.
    std::vector<Json> acksFor(const std::string& ref) {
        std::vector<Json> found;
        for (Json& ack : room().sent("ack")) {
            if (ack["ref"] == ref) {
                found.push_back(ack);
            }
        }
        return found;
    }

    /// The one "ack" for `ref` as "ok" or the error code; "none" without one, "many" for
    /// more than one.
    std::string ackOf(const std::string& ref) {
        auto acks = acksFor(ref);
        if (acks.empty()) {
            return "none";
        }
        if (acks.size() > 1) {
            return "many";
        }
        if (acks[0]["ok"] == true) {
            return acks[0].contains("error") ? "ok-with-error" : "ok";
        }
        return acks[0].value("error", "no-error");
    }

    std::vector<std::string> takeInput() { return std::exchange(world.input->calls, {}); }

    fake::FakeWorld world;
    std::optional<NormalizedRect> window;
    /// The shared screens the own-window test was asked about, in order.
    std::vector<QRect> windowScreens;
    int windowQueries = 0;
    int notifications = 0;
    std::vector<std::string> phases;

private:
    std::unique_ptr<SupportSession> session_;
};

}  // namespace quorva::test
