// Why a room connection ended, in LiveKit's own terms.
#pragma once

#include <QString>

namespace quorva::livekit {

/// LiveKit's DisconnectReason, with its wire values.
enum class DisconnectReason {
    unknownReason = 0,
    clientInitiated = 1,
    duplicateIdentity = 2,
    serverShutdown = 3,
    participantRemoved = 4,
    roomDeleted = 5,
    stateMismatch = 6,
    joinFailure = 7,
    migration = 8,
    signalClose = 9,
    roomClosed = 10,
    userUnavailable = 11,
    userRejected = 12,
    sipTrunkFailure = 13,
    connectionTimeout = 14,
    mediaFailure = 15,
    agentError = 16,
};

/// The reason for a wire value; unknown values become unknownReason.
DisconnectReason disconnectReasonFromWire(int value);

/// LiveKit's name of the reason, e.g. "CLIENT_INITIATED".
QString toString(DisconnectReason reason);

}  // namespace quorva::livekit
