/*
 * Tests DataForwarder::prepare, which takes a serialized DataPacket, the channel it arrived on and
 * the DataSender, and returns either nothing (drop) or a forwarded packet with re-serialized
 * bytes, a kind and an isFor(identity, sid) check. Sender fields claimed inside the packet are
 * replaced with the real sender's, or blanked when the sender is hidden, and the kind follows the
 * channel. Destination lists from the packet level, the user level and legacy sids decide who
 * receives it. The forwarder keeps reliable sequence numbers between calls, so each test builds
 * its own.
 */
#include "rtc/data_forwarding.h"

#include <livekit_models.pb.h>

#include <gtest/gtest.h>

namespace quorva::devstack {
namespace {

// Fields in order: identity, sid, allowed to publish data, hidden; the tests rely on the third and
// fourth flags this way.
const DataSender aliceSender{"alice", "PA_alice", true, false};

QByteArray bytesOf(const livekit::DataPacket& packet) {
    return QByteArray::fromStdString(packet.SerializeAsString());
}

// EXPECT rather than ASSERT, so a parse failure is reported but the test goes on with whatever was
// parsed.
livekit::DataPacket decode(const QByteArray& bytes) {
    livekit::DataPacket packet;
    EXPECT_TRUE(packet.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
    return packet;
}

// User packets are the ordinary forwarded kind; the topic is set to check it survives unchanged.
livekit::DataPacket userPacket(const std::string& payload) {
    livekit::DataPacket packet;
    packet.mutable_user()->set_payload(payload);
    packet.mutable_user()->set_topic("qs.control");
    return packet;
}

// Every claimed sender field is forged, at both packet and user level, and the kind claims LOSSY
// on a reliable channel.
TEST(DataForwardingTest, OverwritesTheClaimedSender) {
    livekit::DataPacket packet = userPacket("hi");
    packet.set_participant_identity("mallory");
    packet.set_participant_sid("PA_mallory");
    packet.mutable_user()->set_participant_identity("mallory");
    packet.set_kind(livekit::DataPacket::LOSSY);

    DataForwarder forwarder;
    const auto forwarded =
        forwarder.prepare(bytesOf(packet), DataChannelKind::reliable, aliceSender);
    ASSERT_TRUE(forwarded);
    const livekit::DataPacket out = decode(forwarded->bytes);
    EXPECT_EQ(out.participant_identity(), "alice");
    EXPECT_EQ(out.participant_sid(), "PA_alice");
    EXPECT_EQ(out.user().participant_identity(), "alice");
    EXPECT_EQ(out.user().participant_sid(), "PA_alice");
    EXPECT_EQ(out.kind(), livekit::DataPacket::RELIABLE);  // from the channel, not the claim
    EXPECT_EQ(out.user().payload(), "hi");
    EXPECT_EQ(out.user().topic(), "qs.control");
    // With no destinations the packet reaches any other participant.
    EXPECT_TRUE(forwarded->isFor("bob", "PA_bob"));
}

// The hidden flag blanks identity at both levels even though the sender's own identity is known.
TEST(DataForwardingTest, HiddenSendersStayAnonymous) {
    DataForwarder forwarder;
    const auto forwarded = forwarder.prepare(bytesOf(userPacket("x")), DataChannelKind::lossy,
                                             DataSender{"ghost", "PA_ghost", true, true});
    ASSERT_TRUE(forwarded);
    const livekit::DataPacket out = decode(forwarded->bytes);
    EXPECT_EQ(out.participant_identity(), "");
    EXPECT_EQ(out.user().participant_identity(), "");
    EXPECT_EQ(out.kind(), livekit::DataPacket::LOSSY);
    EXPECT_EQ(forwarded->kind, DataChannelKind::lossy);
}

// An empty destination list means broadcast. Packet-level identities take precedence over
// user-level ones. Legacy sids are matched against the receiver's sid, and an identity nobody
// holds means no one receives.
TEST(DataForwardingTest, MergesBothPlacesForDestinations) {
    struct Case {
        const char* name;
        std::vector<std::string> packetLevel;  // Rust SDK, data streams
        std::vector<std::string> userLevel;    // JS publishData
        std::vector<std::string> legacySids;
        std::vector<std::pair<std::string, bool>> receivers;  // identity (sid = PA_ + it)
    };
    const std::vector<Case> cases = {
        {"broadcast", {}, {}, {}, {{"bob", true}, {"carol", true}}},
        {"packet level", {"bob"}, {}, {}, {{"bob", true}, {"carol", false}}},
        {"user level", {}, {"carol"}, {}, {{"bob", false}, {"carol", true}}},
        {"packet level wins", {"bob"}, {"carol"}, {}, {{"bob", true}, {"carol", false}}},
        {"legacy sids", {}, {}, {"PA_carol"}, {{"bob", false}, {"carol", true}}},
        {"unknown identity", {"nobody"}, {}, {}, {{"bob", false}, {"carol", false}}},
    };
    for (const Case& c : cases) {
        livekit::DataPacket packet = userPacket("x");
        for (const auto& id : c.packetLevel)
            packet.add_destination_identities(id);
        for (const auto& id : c.userLevel)
            packet.mutable_user()->add_destination_identities(id);
        for (const auto& sid : c.legacySids)
            packet.mutable_user()->add_destination_sids(sid);
        DataForwarder forwarder;
        const auto forwarded =
            forwarder.prepare(bytesOf(packet), DataChannelKind::reliable, aliceSender);
        ASSERT_TRUE(forwarded) << c.name;
        for (const auto& [identity, receives] : c.receivers) {
            EXPECT_EQ(forwarded->isFor(identity, "PA_" + identity), receives)
                << c.name << " / " << identity;
        }
        // After merging, the outgoing packet carries the same number of destination identities at
        // both levels.
        const livekit::DataPacket out = decode(forwarded->bytes);
        EXPECT_EQ(out.destination_identities_size(), out.user().destination_identities_size())
            << c.name;
    }
}

// Stream header packets are forwarded like user packets: attributes are kept, the claimed sender
// is replaced and the packet-level destinations apply.
TEST(DataForwardingTest, ForwardsStreamPacketsWithTheirDestinations) {
    livekit::DataPacket header;
    header.mutable_stream_header()->set_stream_id("s1");
    header.mutable_stream_header()->set_topic("qs.file");
    (*header.mutable_stream_header()->mutable_attributes())["ref"] = "42";
    header.add_destination_identities("bob");
    header.set_participant_identity("mallory");

    DataForwarder forwarder;
    const auto forwarded =
        forwarder.prepare(bytesOf(header), DataChannelKind::reliable, aliceSender);
    ASSERT_TRUE(forwarded);
    const livekit::DataPacket out = decode(forwarded->bytes);
    EXPECT_EQ(out.participant_identity(), "alice");
    EXPECT_EQ(out.stream_header().attributes().at("ref"), "42");
    EXPECT_TRUE(forwarded->isFor("bob", "PA_bob"));
    EXPECT_FALSE(forwarded->isFor("carol", "PA_carol"));
}

// Speaker and metrics packets are dropped, and so are user packets from a sender without data
// permission and bytes that do not parse.
TEST(DataForwardingTest, DropsWhatIsNotForwarded) {
    livekit::DataPacket speaker;
    speaker.mutable_speaker();
    livekit::DataPacket metrics;
    metrics.mutable_metrics();

    DataForwarder forwarder;
    EXPECT_FALSE(forwarder.prepare(bytesOf(userPacket("x")), DataChannelKind::reliable,
                                   DataSender{"alice", "PA_alice", false, false}))
        << "sender without canPublishData";
    EXPECT_FALSE(forwarder.prepare(bytesOf(speaker), DataChannelKind::reliable, aliceSender));
    EXPECT_FALSE(forwarder.prepare(bytesOf(metrics), DataChannelKind::reliable, aliceSender));
    EXPECT_FALSE(
        forwarder.prepare(QByteArray("\xff\xff\xff", 3), DataChannelKind::reliable, aliceSender))
        << "not a protobuf message";
}

// After 1 and 2, both a repeat of 2 and the earlier 1 are dropped. 0 passes because it means
// unnumbered, and a lossy packet numbered 1 passes because the check applies only to reliable
// packets. The kept packet keeps its sequence number in the forwarded bytes.
TEST(DataForwardingTest, DropsRepeatedReliableSequenceNumbers) {
    const auto withSequence = [](std::uint32_t sequence) {
        livekit::DataPacket packet = userPacket("x");
        packet.set_sequence(sequence);
        return bytesOf(packet);
    };
    DataForwarder forwarder;
    EXPECT_TRUE(forwarder.prepare(withSequence(1), DataChannelKind::reliable, aliceSender));
    EXPECT_TRUE(forwarder.prepare(withSequence(2), DataChannelKind::reliable, aliceSender));
    EXPECT_FALSE(forwarder.prepare(withSequence(2), DataChannelKind::reliable, aliceSender));
    EXPECT_FALSE(forwarder.prepare(withSequence(1), DataChannelKind::reliable, aliceSender));
    EXPECT_TRUE(forwarder.prepare(withSequence(0), DataChannelKind::reliable, aliceSender))
        << "0 means unnumbered";
    EXPECT_TRUE(forwarder.prepare(withSequence(1), DataChannelKind::lossy, aliceSender))
        << "lossy packets are not numbered";
    const auto kept = forwarder.prepare(withSequence(3), DataChannelKind::reliable, aliceSender);
    ASSERT_TRUE(kept);
    EXPECT_EQ(decode(kept->bytes).sequence(), 3u);
}

}  // namespace
}  // namespace quorva::devstack
