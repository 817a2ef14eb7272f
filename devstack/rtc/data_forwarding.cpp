/*
 * Filters and rewrites the data packets that one participant sends before they are forwarded.
 * prepare parses the LiveKit DataPacket and refuses it when the sender may not publish data, when
 * it is a speaker or metrics packet, or when a reliable sequence number repeats. It then
 * overwrites the sender fields with the server's view, sets the kind, merges the destinations and
 * serialises again. isFor then decides, for each receiver, from the destination lists that prepare
 * extracted.
 */
#include "rtc/data_forwarding.h"

#include <livekit_models.pb.h>

#include <algorithm>

namespace quorva::devstack {

namespace {

// Copies a protobuf repeated string field into a vector.
template <typename Field>
std::vector<std::string> toVector(const Field& field) {
    return {field.begin(), field.end()};
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool ForwardedPacket::isFor(const std::string& identity, const std::string& sid) const {
    // No destinations at all means every other participant; otherwise a match by identity or by
    // sid is enough.
    if (destinationIdentities.empty() && destinationSids.empty()) {
        return true;
    }
    return contains(destinationIdentities, identity) || contains(destinationSids, sid);
}

std::optional<ForwardedPacket> DataForwarder::prepare(const QByteArray& bytes, DataChannelKind kind,
                                                      const DataSender& sender) {
    if (!sender.canPublishData) {
        return std::nullopt;
    }
    livekit::DataPacket packet;
    if (!packet.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    if (packet.value_case() == livekit::DataPacket::kSpeaker ||
        packet.value_case() == livekit::DataPacket::kMetrics) {
        return std::nullopt;
    }
    // Sequence 0 means unnumbered and is never deduplicated. Numbered reliable packets must
    // strictly rise: after 5, a 5 or 3 is dropped and a 6 kept. Lossy packets are never tracked.
    if (kind == DataChannelKind::reliable && packet.sequence() > 0) {
        if (packet.sequence() <= lastReliableSequence_) {
            return std::nullopt;
        }
        lastReliableSequence_ = packet.sequence();
    }

    // A hidden sender's identity is blanked in the packet while its sid stays; in the user packet
    // both are blanked.
    const std::string identity = sender.hidden ? std::string() : sender.identity;
    packet.set_kind(kind == DataChannelKind::reliable ? livekit::DataPacket::RELIABLE
                                                      : livekit::DataPacket::LOSSY);
    packet.set_participant_identity(identity);
    packet.set_participant_sid(sender.sid);

    ForwardedPacket forwarded;
    forwarded.kind = kind;
    if (packet.has_user()) {
        livekit::UserPacket& user = *packet.mutable_user();
        user.set_participant_identity(identity);
        user.set_participant_sid(sender.hidden ? std::string() : sender.sid);
        // An empty packet list is filled from the user packet; otherwise the packet's list
        // replaces the user packet's, so both carry the same receivers.
        if (packet.destination_identities_size() == 0) {
            *packet.mutable_destination_identities() = user.destination_identities();
        } else {
            *user.mutable_destination_identities() = packet.destination_identities();
        }
        forwarded.destinationSids = toVector(user.destination_sids());
    }
    forwarded.destinationIdentities = toVector(packet.destination_identities());

    // Serialised into a buffer of the exact size; a failure drops the packet.
    forwarded.bytes.resize(static_cast<qsizetype>(packet.ByteSizeLong()));
    if (!packet.SerializeToArray(forwarded.bytes.data(),
                                 static_cast<int>(forwarded.bytes.size()))) {
        return std::nullopt;
    }
    return forwarded;
}

}  // namespace quorva::devstack
