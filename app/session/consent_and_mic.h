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

/// A "control_request" arrived: report it and, when none is pending, ask the person.
void onControlRequest(const StatePtr& state, const QString& scope);
/// The person's answer to the pending request. Never fails.
QCoro::Task<> answerControl(StatePtr state, bool allow);
/// Grants full control for `scope` and tells the supporter.
QCoro::Task<> grant(StatePtr state, QString scope);
/// Takes granted control away; returns at once.
void dropControl(const StatePtr& state, const QString& reason, Notify notify);
/// Switches the microphone; never fails (a failure is told to the supporter).
QCoro::Task<> setMic(StatePtr state, bool on, QString reason);

}  // namespace quorva::session
