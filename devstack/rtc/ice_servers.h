// The ICE servers (STUN, TURN) that the signalling server offers to clients, read from the
// command line's JSON file.
#pragma once

#include <livekit_rtc.pb.h>

#include <QByteArray>

#include <stdexcept>
#include <vector>

namespace quorva::devstack {

/// A list of ICE servers that cannot be used; the message says why (never a credential).
class IceServersError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the ICE servers that join responses offer, in the shape of RTCIceServer:
/// a JSON array of {"urls": string or [string], "username": string, "credential": string}.
/// Each entry keeps its own credentials. Every URL must be stun:, turn: or turns:.
/// Throws IceServersError.
std::vector<livekit::ICEServer> parseIceServers(const QByteArray& json);

}  // namespace quorva::devstack
