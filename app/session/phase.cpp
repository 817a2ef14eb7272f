/*
 * Decides whether the session may move between two phases by switching on the target phase and
 * listing the phases it may come from; also names each phase for diagnostics.
 */
#include "session/phase.h"

namespace quorva::session {

bool phaseChangeAllowed(Phase from, Phase to) {
    if (from == to) {
        return true;
    }
    // Keyed by the target: waiting to idle returns false, because only a failed start goes back to
    // idle.
    switch (to) {
        case Phase::idle:
            return from == Phase::starting;
        case Phase::starting:
            return from == Phase::idle || from == Phase::ended;
        case Phase::waiting:
            return from == Phase::starting || from == Phase::active;
        case Phase::active:
            return from == Phase::starting || from == Phase::waiting;
        case Phase::ended:
            return from == Phase::starting || from == Phase::waiting || from == Phase::active;
    }
    // Reached only for a value outside the enumerators, which is refused.
    return false;
}

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::idle:
            return "idle";
        case Phase::starting:
            return "starting";
        case Phase::waiting:
            return "waiting";
        case Phase::active:
            return "active";
        case Phase::ended:
            return "ended";
    }
    return "?";
}

}  // namespace quorva::session
