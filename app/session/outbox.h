// The session's two outgoing channels: control messages to the room and events to the
// support service. Neither ever fails.
#pragma once

#include "session/session_state.h"

#include <chrono>

namespace quorva::session {

/// "ack" messages waiting to be sent, at most; later ones are dropped until there is room.
inline constexpr std::size_t outboxAckLimit = 256;
/// Events of one type reported in one second, at most; the rest are dropped.
inline constexpr int reportsPerSecond = 10;

/// Publishes one message on "qs.control" to the supporter alone, reliably; with no
/// supporter present only "screen" and "end" go out, to everyone. Returns without sending
/// when there is no room or no local participant; swallows every failure.
/// `to` names another destination: a reply goes to the identity that sent the command.
QCoro::Task<> send(StatePtr state, protocol::Json message,
                   std::optional<QString> to = std::nullopt);

/// Sends without waiting: the message joins the session's outbox, which one sender empties
/// in order, one message at a time. Acks beyond outboxAckLimit are dropped.
void post(const StatePtr& state, protocol::Json message, std::optional<QString> to = std::nullopt);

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

/// Reports an event to the service while a service session exists, at most
/// reportsPerSecond of one type a second; nobody waits for it.
void report(const StatePtr& state, QString type, EventFields fields = {});

/// Waits for `task` at most `limit`; the task goes on by itself after that, holding the
/// state alive until it is done. Never fails: the task's failure is swallowed.
QCoro::Task<> awaitAtMost(StatePtr state, QCoro::Task<> task, std::chrono::milliseconds limit);

}  // namespace quorva::session
