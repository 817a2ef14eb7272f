// Data packets between the participants of a room: what a sender may send and how a
// packet is rewritten before others receive it.
#pragma once

#include "rtc/peer_transport.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorva::devstack {

/// Who sent a data packet, as the server knows it (never as the packet claims).
struct DataSender {
    std::string identity;
    std::string sid;
    bool canPublishData = true;
    bool hidden = false;
};

/// A data packet rewritten for its receivers.
struct ForwardedPacket {
    QByteArray bytes;
    DataChannelKind kind = DataChannelKind::reliable;
    /// Both empty: every participant of the room except the sender.
    std::vector<std::string> destinationIdentities;
    std::vector<std::string> destinationSids;

    /// Whether a participant (other than the sender) receives this packet.
    bool isFor(const std::string& identity, const std::string& sid) const;
};

/// Prepares the data packets of one sender for forwarding: parses the packet (outside
/// input), drops it when the sender may not publish data or it is a kind the server
/// keeps to itself (speaker and metrics updates) or a reliable packet that repeats an
/// earlier sequence number; otherwise sets the sender's identity and sid (also the
/// legacy copies in a user packet), the kind from the channel it came on, and merges
/// the two places where SDKs put destinations.
/// Thread: any, one instance per sender.
class DataForwarder {
public:
    std::optional<ForwardedPacket> prepare(const QByteArray& bytes, DataChannelKind kind,
                                           const DataSender& sender);

private:
    std::uint32_t lastReliableSequence_ = 0;
};

}  // namespace quorva::devstack
