/*
 * Converts LiveKit disconnect-reason wire integers to the enum, and the enum back to LiveKit's
 * names, through one table indexed by the value.
 */
#include "disconnect_reason.h"

#include <array>

namespace quorva::livekit {

namespace {

// Ordered by wire value, so index i names the enumerator whose value is i.
constexpr std::array<const char*, 17> names{
    "UNKNOWN_REASON",      "CLIENT_INITIATED",  "DUPLICATE_IDENTITY", "SERVER_SHUTDOWN",
    "PARTICIPANT_REMOVED", "ROOM_DELETED",      "STATE_MISMATCH",     "JOIN_FAILURE",
    "MIGRATION",           "SIGNAL_CLOSE",      "ROOM_CLOSED",        "USER_UNAVAILABLE",
    "USER_REJECTED",       "SIP_TRUNK_FAILURE", "CONNECTION_TIMEOUT", "MEDIA_FAILURE",
    "AGENT_ERROR"};

}  // namespace

DisconnectReason disconnectReasonFromWire(int value) {
    // Values outside 0..16, such as -1 or 17, become unknownReason instead of an enumerator with
    // no name.
    if (value < 0 || value >= static_cast<int>(names.size())) {
        return DisconnectReason::unknownReason;
    }
    return static_cast<DisconnectReason>(value);
}

QString toString(DisconnectReason reason) {
    return QString::fromLatin1(names.at(static_cast<std::size_t>(reason)));
}

}  // namespace quorva::livekit
