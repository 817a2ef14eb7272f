/*
 * Walks the chunks of an SCTP packet after its 12-byte common header, reading each chunk's type
 * and 16-bit big-endian length, and stops at the first DATA or I-DATA chunk.
 */
#include "rtc/sctp_packet.h"

namespace quorva::devstack {

namespace {

constexpr std::size_t commonHeaderBytes = 12;
constexpr std::size_t chunkHeaderBytes = 4;
constexpr std::uint8_t dataChunk = 0;
constexpr std::uint8_t iDataChunk = 64;

}  // namespace

bool carriesUserData(std::span<const std::uint8_t> packet) {
    if (packet.size() < commonHeaderBytes + chunkHeaderBytes) {
        return true;
    }
    std::size_t offset = commonHeaderBytes;
    while (offset + chunkHeaderBytes <= packet.size()) {
        const std::uint8_t type = packet[offset];
        const std::size_t length =
            (std::size_t{packet[offset + 2]} << 8) | std::size_t{packet[offset + 3]};
        // A length below the chunk header size, or one reaching past the packet's end, means the
        // chunk list can't be walked any further.
        if (length < chunkHeaderBytes || offset + length > packet.size()) {
            return true;
        }
        if (type == dataChunk || type == iDataChunk) {
            return true;
        }
        // Example: a chunk of length 13 moves the offset on by 16, skipping three bytes of
        // padding.
        offset += (length + 3) & ~std::size_t{3};  // chunks are padded to four bytes
    }
    return false;
}

}  // namespace quorva::devstack
