/*
 * Checks carriesUserData on hand-built SCTP packets. chunk builds one chunk with a four-byte
 * header and padding, and packetOf puts a 12-byte common header in front of the chunks. The table
 * then compares the verdict for each packet. Malformed input counts as carrying user data: a chunk
 * running past the end, a zero-length chunk, a packet with no chunks, or an empty buffer.
 */
#include "rtc/sctp_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorva::devstack {
namespace {

/// A chunk of `type` with `valueBytes` bytes after its header, padded to four bytes.
std::vector<std::uint8_t> chunk(std::uint8_t type, std::size_t valueBytes) {
    // The length field counts the header and the value but not the padding, so valueBytes 13 gives
    // length 17.
    const std::size_t length = 4 + valueBytes;
    // The length goes into bytes 2 and 3, high byte first; byte 1 (the flags) is zero.
    std::vector<std::uint8_t> bytes{type, 0, static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length & 0xff)};
    // Rounds up to a multiple of four and fills the gap with 0xee, so length 17 becomes 20 bytes.
    // The next chunk starts on a boundary, while the field still says 17.
    bytes.resize((length + 3) & ~std::size_t{3}, 0xee);
    return bytes;
}

std::vector<std::uint8_t> packetOf(const std::vector<std::vector<std::uint8_t>>& chunks) {
    // Chunks start at offset 12 in every packet built here.
    std::vector<std::uint8_t> packet(12, 0x11);  // ports, verification tag, checksum
    for (const auto& c : chunks) {
        packet.insert(packet.end(), c.begin(), c.end());
    }
    return packet;
}

TEST(SctpPacketTest, TellsPacketsWithUserDataFromControlOnes) {
    constexpr std::uint8_t data = 0, sack = 3, heartbeat = 4, heartbeatAck = 5, iData = 64,
                           forwardTsn = 192, reconfig = 130;
    const auto truncated = [] {
        auto p = packetOf({chunk(sack, 12)});
        // Byte 15 is the low length byte of the first chunk (12 + 3). The high byte is 0, so the
        // SACK claims 200 bytes, while only 16 follow the common header.
        p[15] = 200;  // the SACK claims more bytes than the packet has
        return p;
    };
    const auto zeroLength = [] {
        auto p = packetOf({chunk(sack, 12), chunk(sack, 12)});
        // A SACK with 12 value bytes is 16 bytes long, so the second chunk starts at 12 + 16.
        // Offsets 2 and 3 from there are its length field.
        p[12 + 16 + 2] = 0;
        p[12 + 16 + 3] = 0;
        return p;
    };
    const struct {
        std::string name;
        std::vector<std::uint8_t> packet;
        bool carriesData;
    } cases[] = {
        {"DATA", packetOf({chunk(data, 1016)}), true},
        {"I-DATA", packetOf({chunk(iData, 500)}), true},
        {"SACK", packetOf({chunk(sack, 12)}), false},
        {"SACK then DATA with odd lengths", packetOf({chunk(sack, 13), chunk(data, 17)}), true},
        {"HEARTBEAT, HEARTBEAT ACK", packetOf({chunk(heartbeat, 9), chunk(heartbeatAck, 9)}),
         false},
        {"FORWARD-TSN and RE-CONFIG", packetOf({chunk(forwardTsn, 8), chunk(reconfig, 22)}), false},
        {"a chunk past the end", truncated(), true},
        {"a chunk of length zero", zeroLength(), true},
        {"no chunk at all", std::vector<std::uint8_t>(12, 0), true},
        {"empty", {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(carriesUserData(c.packet), c.carriesData) << c.name;
    }
}

}  // namespace
}  // namespace quorva::devstack
