// What an SCTP packet carries, read from its chunk headers (RFC 9260, section 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorva::devstack {

/// Whether the SCTP packet carries user data (a DATA or I-DATA chunk), which the peer
/// retransmits until it is acknowledged. Packets of control chunks only (SACK,
/// HEARTBEAT, FORWARD-TSN, …) return false. A packet too short or with a malformed
/// chunk header counts as carrying data: the SCTP stack would drop it anyway.
bool carriesUserData(std::span<const std::uint8_t> packet);

}  // namespace quorva::devstack
