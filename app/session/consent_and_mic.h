// Consent to control (the request, the person's answer, the accessibility poll, granting
// and dropping control) and the microphone switch.
#pragma once

#include "session/session_state.h"

namespace quorva::session {

/// Whether dropping control tells the supporter.
enum class Notify { no, yes };

/// Period and number of checks of the accessibility poll.
inline constexpr std::chrono::milliseconds accessibilityPollInterval{1'000};
inline constexpr int accessibilityPollMaxTicks = 120;

/// Longest name of who asks that the person is shown, in UTF-16 units.
inline constexpr qsizetype requesterNameMaxUnits = 64;

/// A "control_request" from the supporter `requester` arrived: report it and, when none is
/// pending, ask the person, naming who asks.
void onControlRequest(const StatePtr& state, const QString& scope, const QString& requester);
/// The person's answer to the pending request. Never fails.
QCoro::Task<> answerControl(StatePtr state, bool allow);
/// Grants full control for `scope` to `requester` and tells it; grants nothing when
/// `requester` is no longer the supporter.
QCoro::Task<> grant(StatePtr state, QString scope, QString requester);
/// Stops input, then takes granted control away; returns at once.
void dropControl(const StatePtr& state, const QString& reason, Notify notify);
/// The name the person is shown for `identity`: its display name in the room, else the
/// identity, without control or bidirectional formatting characters, cut short.
QString displayName(const SessionState& state, const QString& identity);
/// Switches the microphone; never fails (a failure is told to the supporter).
QCoro::Task<> setMic(StatePtr state, bool on, QString reason);
/// The room says that the microphone carries no sound any more (the server muted it, or
/// it could not be published again after the connection came back): the session holds it
/// off and tells the supporter so. Returns at once.
void microphoneWentOff(const StatePtr& state, const QString& reason);

}  // namespace quorva::session
