// The session's lifecycle: start, the person's end, teardown, the room's events and the
// supporter's presence.
#pragma once

#include "session/session_state.h"

namespace quorva::session {

/// Seconds without a supporter after which control and the microphone are dropped.
inline constexpr std::chrono::milliseconds agentGoneDelay{10'000};
/// How long end() waits for its "end" message and for the service's end call.
inline constexpr std::chrono::milliseconds endMessageWait{1'000};
inline constexpr std::chrono::milliseconds serviceEndWait{5'000};
/// How long the room client tries to get a dropped connection back (its default recovery
/// time-out); the room then reports either way, and that verdict ends the session or not.
inline constexpr std::chrono::milliseconds recoveryLimit{15'000};
/// The session's own bound on a recovery, for a room that never reports its outcome. Later
/// than the room's, so that it never cuts short a recovery the room still runs.
inline constexpr std::chrono::milliseconds recoveryGiveUp = recoveryLimit + std::chrono::seconds(5);

/// Starts a session; completes when it is live or the start has failed. Never fails.
QCoro::Task<> start(StatePtr state);
/// The person ends the live session: tells the supporter and the service, then tears down.
QCoro::Task<> end(StatePtr state);
/// Tears the live session down; with a reason the phase becomes ended. Never fails.
QCoro::Task<> cleanup(StatePtr state, std::optional<QString> reason);
/// Follows the supporter's presence after a participant joined or left.
void participantsChanged(const StatePtr& state);
/// Tells the supporter the size of the shared display ("screen"), not waited for.
void announceScreen(const StatePtr& state);

}  // namespace quorva::session
