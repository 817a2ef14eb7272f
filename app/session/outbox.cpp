#include "session/outbox.h"

#include "platform/detach.h"

#include <algorithm>
#include <coroutine>

namespace quorva::session {

QCoro::Task<> send(StatePtr state, protocol::Json message, std::optional<QString> to) {
    std::shared_ptr<Room> room = state->room;
    LocalParticipant* local = room ? room->localParticipant() : nullptr;
    if (local == nullptr) {
        co_return;
    }
    // Nobody but the supporter hears the session: replies carry the clipboard and more.
    // Without one, only what concerns everyone in the room goes out: the screen's size
    // and the end.
    PublishDataOptions options{controlTopic, DataDelivery::reliable, {}};
    if (to || state->agent) {
        options.destinationIdentities = QStringList{to ? *to : *state->agent};
    } else if (const auto type = message.find("t");
               type == message.end() || (*type != "screen" && *type != "end")) {
        co_return;
    }
    QByteArray payload;
    try {
        payload = QByteArray::fromStdString(protocol::encodeMessage(message));
    } catch (const std::exception&) {
        co_return;  // a message that cannot be written is dropped
    }
    try {
        co_await local->publishData(std::move(payload), std::move(options));
    } catch (const std::exception&) {
        // Lost without notice: the caller goes on.
    }
}

namespace {

bool isAck(const protocol::Json& message) {
    const auto type = message.find("t");
    return type != message.end() && *type == "ack";
}

QCoro::Task<> drainOutbox(StatePtr state) {
    state->outboxRunning = true;
    while (!state->outbox.empty()) {
        auto [next, to] = std::move(state->outbox.front());
        state->outbox.pop_front();
        co_await send(state, std::move(next), std::move(to));
    }
    state->outboxRunning = false;
}

}  // namespace

void post(const StatePtr& state, protocol::Json message, std::optional<QString> to) {
    if (isAck(message)) {
        const auto acks = std::count_if(state->outbox.begin(), state->outbox.end(),
                                        [](const auto& queued) { return isAck(queued.first); });
        if (static_cast<std::size_t>(acks) >= outboxAckLimit) {
            return;  // lost like any undelivered message; the supporter sees no "ack"
        }
    }
    state->outbox.emplace_back(std::move(message), std::move(to));
    if (!state->outboxRunning) {
        detach(drainOutbox(state), "sending control messages");
    }
}

namespace {

QCoro::Task<> reportTask(StatePtr state, CreatedSession created, QString type, EventFields fields) {
    try {
        co_await state->serviceApi().event(std::move(created), std::move(type), std::move(fields));
    } catch (const std::exception&) {
        // event() never fails; a misbehaving client is kept from ending the session.
    }
}

struct Race {
    bool done = false;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> timer;

    void finish() {
        if (done) {
            return;
        }
        done = true;
        if (waiter) {
            std::exchange(waiter, {}).resume();
        }
    }
};

// Trivially destructible on purpose: GCC 12 may destroy a temporary awaiter twice.
struct RaceAwaiter {
    Race* race;
    bool await_ready() const noexcept { return race->done; }
    void await_suspend(std::coroutine_handle<> waiter) { race->waiter = waiter; }
    void await_resume() noexcept {}
};

// `keepAlive` holds the state while the task runs on after the waiter gave up on it.
QCoro::Task<> runThenFinish(StatePtr keepAlive, QCoro::Task<> task, std::shared_ptr<Race> race) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Whoever waits only wants to know it is over.
    }
    race->finish();
    keepAlive.reset();
}

}  // namespace

void report(const StatePtr& state, QString type, EventFields fields) {
    if (!state->created) {
        return;
    }
    const std::chrono::milliseconds now = state->time().now();
    auto& [windowStart, count] = state->reportWindows[type];
    if (count == 0 || now - windowStart >= std::chrono::seconds(1)) {
        windowStart = now;
        count = 0;
    }
    if (++count > reportsPerSecond) {
        return;
    }
    detach(reportTask(state, *state->created, std::move(type), std::move(fields)),
           "reporting an event");
}

QCoro::Task<> awaitAtMost(StatePtr state, QCoro::Task<> task, std::chrono::milliseconds limit) {
    auto race = std::make_shared<Race>();
    detach(runThenFinish(state, std::move(task), race), "a wait with a limit");
    if (!race->done) {
        std::weak_ptr<Race> weak = race;
        race->timer = state->time().singleShot(limit, [weak] {
            if (auto held = weak.lock()) {
                held->finish();
            }
        });
        co_await RaceAwaiter{race.get()};
    }
    race->timer.reset();
}

}  // namespace quorva::session
