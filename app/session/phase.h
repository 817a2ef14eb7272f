// The session's state machine: which phase may follow which. SessionState::setPhase is the
// one place that changes the phase, and it asks here first.
#pragma once

#include "session/support_session.h"

namespace quorva::session {

/// Whether the session may go from `from` to `to`. Staying in a phase is always allowed.
///   idle, ended -> starting        the next start
///   starting -> waiting, active    the start went live (active when a supporter is there)
///   starting -> idle               the start failed
///   starting, waiting, active -> ended   teardown with a reason
///   waiting <-> active             the supporter comes and goes
bool phaseChangeAllowed(Phase from, Phase to);

/// The phase's name, for diagnostics and tests.
const char* phaseName(Phase phase);

}  // namespace quorva::session
