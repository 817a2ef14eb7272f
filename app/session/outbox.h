// The session's two outgoing channels: control messages to the room and events to the
// support service. Neither ever fails.
#pragma once

#include "session/session_state.h"

#include <chrono>

namespace quorva::session {

/// Publishes one message on "qs.control" to every participant, reliably. Returns without
/// sending when there is no room or no local participant; swallows every failure.
QCoro::Task<> send(StatePtr state, protocol::Json message);

/// Starts send() without waiting for it.
void post(const StatePtr& state, protocol::Json message);

/// The optional fields of the events the session reports.
inline EventFields scopeFields(QString scope, std::optional<QString> reason = std::nullopt) {
    EventFields fields;
    fields.scope = std::move(scope);
    fields.reason = std::move(reason);
    return fields;
}
inline EventFields reasonFields(QString reason) {
    EventFields fields;
    fields.reason = std::move(reason);
    return fields;
}
inline EventFields fileFields(QString name, qint64 size) {
    EventFields fields;
    fields.name = std::move(name);
    fields.size = size;
    return fields;
}

/// Reports an event to the service while a service session exists; nobody waits for it.
void report(const StatePtr& state, QString type, EventFields fields = {});

/// Waits for `task` at most `limit`; the task goes on by itself after that, holding the
/// state alive until it is done. Never fails: the task's failure is swallowed.
QCoro::Task<> awaitAtMost(StatePtr state, QCoro::Task<> task, std::chrono::milliseconds limit);

}  // namespace quorva::session
