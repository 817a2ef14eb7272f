// Writes the seed corpus of livekit_client_fuzzer: typical sequences of what a server
// sends, as records of a door byte, a two-byte little-endian length and the bytes.
// Usage: livekit_client_seed_writer <folder>
#include <livekit_models.pb.h>
#include <livekit_rtc.pb.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace proto = ::livekit;

// The door byte of a record: signal frames, data-channel messages, or a turn of the event loop
// that carries no bytes. The fuzzer picks among these by door % 3.
enum Door : char { signal = 0, data = 1, turn = 2 };

// One record of a seed, written as it is framed in the input.
struct Record {
    Door door;
    std::string bytes;
};

// Writes each record as its door byte, then its length low byte first, then the bytes. The length
// field holds only 16 bits, so each record must stay below 65536 bytes; the largest here is a
// 15000-byte chunk plus its packet fields.
void write(const std::filesystem::path& folder, const std::string& name,
           const std::vector<Record>& records) {
    std::ofstream out(folder / name, std::ios::binary);
    for (const Record& record : records) {
        out << record.door << static_cast<char>(record.bytes.size() & 0xff)
            << static_cast<char>((record.bytes.size() >> 8) & 0xff) << record.bytes;
    }
}

// Same fields as the roster tests use, but joinedAtMs has no default here.
proto::ParticipantInfo participant(
    const std::string& sid, const std::string& identity, std::uint32_t version,
    std::int64_t joinedAtMs, proto::ParticipantInfo::State state = proto::ParticipantInfo::ACTIVE) {
    proto::ParticipantInfo info;
    info.set_sid(sid);
    info.set_identity(identity);
    info.set_version(version);
    info.set_joined_at_ms(joinedAtMs);
    info.set_state(state);
    return info;
}

// Every seed starts with this join. The local participant joined last, at 3000 ms, and the other
// two are listed out of join order, so the roster has to sort them. The ping values 5 and 15 are
// positive and pass through unchanged.
Record join() {
    proto::SignalResponse response;
    proto::JoinResponse& join = *response.mutable_join();
    *join.mutable_participant() = participant("PA_me", "me", 1, 3000);
    *join.add_other_participants() = participant("PA_bob", "bob", 2, 2000);
    *join.add_other_participants() = participant("PA_alice", "alice", 1, 1000);
    join.set_ping_interval(5);
    join.set_ping_timeout(15);
    join.set_subscriber_primary(true);
    return {signal, response.SerializeAsString()};
}

// A participant update with a single entry.
Record update(const proto::ParticipantInfo& info) {
    proto::SignalResponse response;
    *response.mutable_update()->add_participants() = info;
    return {signal, response.SerializeAsString()};
}

// A stream header with a fixed mime type, timestamp, attribute and file name. total_length is set
// only when total is given, so a nullopt stream announces no size to check against. inline_content
// is set only when non-empty.
Record header(const std::string& id, const std::string& topic, const std::string& sender,
              std::optional<std::uint64_t> total, const std::string& inlineContent = {}) {
    proto::DataPacket packet;
    packet.set_participant_identity(sender);
    proto::DataStream::Header& h = *packet.mutable_stream_header();
    h.set_stream_id(id);
    h.set_topic(topic);
    h.set_mime_type("application/octet-stream");
    h.set_timestamp(1700000000000);
    (*h.mutable_attributes())["ref"] = "r-1";
    h.mutable_byte_header()->set_name("notes.txt");
    if (total) {
        h.set_total_length(*total);
    }
    if (!inlineContent.empty()) {
        h.set_inline_content(inlineContent);
    }
    return {data, packet.SerializeAsString()};
}

// One chunk of a stream, numbered by index.
Record chunk(const std::string& id, std::uint64_t index, const std::string& content) {
    proto::DataPacket packet;
    packet.mutable_stream_chunk()->set_stream_id(id);
    packet.mutable_stream_chunk()->set_chunk_index(index);
    packet.mutable_stream_chunk()->set_content(content);
    return {data, packet.SerializeAsString()};
}

// The reason field is always set, and is empty unless one is given.
Record trailer(const std::string& id, const std::string& reason = {}) {
    proto::DataPacket packet;
    packet.mutable_stream_trailer()->set_stream_id(id);
    packet.mutable_stream_trailer()->set_reason(reason);
    return {data, packet.SerializeAsString()};
}

}  // namespace

// Returns 2 unless exactly one argument, the output folder, is given; the folder is created if it
// does not exist.
int main(int argc, char* argv[]) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // A turn record with no bytes, so that waiting readers take what has arrived between chunks.
    const Record pause{turn, {}};

    proto::SignalResponse trickle;
    trickle.mutable_trickle()->set_target(proto::SUBSCRIBER);
    trickle.mutable_trickle()->set_candidateinit(
        R"({"candidate":"candidate:1 1 udp 2122260223 10.77.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
    proto::SignalResponse leave;
    leave.mutable_leave()->set_reason(proto::ROOM_DELETED);
    leave.mutable_leave()->set_action(proto::LeaveRequest::DISCONNECT);
    proto::SignalResponse pong;
    pong.mutable_pong_resp()->set_last_ping_timestamp(1700000000000);
    pong.mutable_pong_resp()->set_timestamp(1700000000005);
    // Join, trickle, pong, a new participant, then the participant joined at 2000 ms leaving at
    // version 3 and returning under a new sid, then a leave.
    write(folder, "signalling",
          {join(),
           {signal, trickle.SerializeAsString()},
           {signal, pong.SerializeAsString()},
           update(participant("PA_carol", "carol", 1, 4000)),
           update(participant("PA_bob", "bob", 3, 2000, proto::ParticipantInfo::DISCONNECTED)),
           update(participant("PA_bob2", "bob", 1, 5000)),
           {signal, leave.SerializeAsString()}});

    proto::DataPacket user;
    user.set_kind(proto::DataPacket::RELIABLE);
    user.set_participant_identity("bob");
    user.mutable_user()->set_payload(R"({"v":1,"t":"ack","id":"x"})");
    user.mutable_user()->set_topic("qs.control");
    write(folder, "user", {join(), {data, user.SerializeAsString()}});

    // Two 15000-byte chunks add up to the announced 30000, so the chunk-by-chunk reader's size
    // check holds.
    const std::string piece(15000, 'x');
    write(folder, "stream",
          {join(), header("s1", "qs.file", "bob", 30000), chunk("s1", 0, piece), pause,
           chunk("s1", 1, piece), trailer("s1"), pause});
    // No total is announced, so the reader on qs.all reads the 6 bytes without a size to compare
    // against.
    write(folder, "stream_all",
          {join(), header("s2", "qs.all", "alice", std::nullopt), chunk("s2", 0, "abc"),
           chunk("s2", 1, "def"), trailer("s2")});
    // The 5 inline bytes match the announced 5, and no chunk or trailer follows.
    write(folder, "stream_inline", {join(), header("s3", "qs.file", "bob", 5, "hello")});
    // The reader on qs.peek stops after the first chunk, so the second chunk and the trailer
    // arrive after it has stopped.
    write(folder, "stream_peek",
          {join(), header("s4", "qs.peek", "bob", 6), chunk("s4", 0, "abc"), pause,
           chunk("s4", 1, "def"), trailer("s4")});
    // Only 3 of the announced 100 bytes arrive before a trailer that gives a reason.
    write(folder, "stream_aborted",
          {join(), header("s5", "qs.file", "bob", 100), chunk("s5", 0, "abc"),
           trailer("s5", "cancelled")});
    // A chunk arrives after its sender has been reported as disconnected.
    write(folder, "stream_sender_left",
          {join(), header("s6", "qs.file", "bob", std::nullopt), chunk("s6", 0, "abc"),
           update(participant("PA_bob", "bob", 3, 2000, proto::ParticipantInfo::DISCONNECTED)),
           chunk("s6", 1, "def")});
    // A second header reuses the stream id of an open stream on another topic.
    write(folder, "stream_reused_id",
          {join(), header("s7", "qs.file", "bob", std::nullopt), header("s7", "qs.all", "bob", 3),
           chunk("s7", 0, "abc"), trailer("s7")});
    // The qs.once handler unregisters itself, so the header for s9 on the same topic finds no
    // handler.
    write(folder, "stream_once",
          {join(), header("s8", "qs.once", "bob", 3), chunk("s8", 0, "abc"),
           header("s9", "qs.once", "bob", 3), trailer("s8")});
    // 3 bytes arrive against an announced length of 2.
    write(folder, "stream_too_long",
          {join(), header("s10", "qs.file", "bob", 2), chunk("s10", 0, "abc"), trailer("s10")});
    // The stream is still open when the input ends, so only the teardown can end it.
    write(folder, "stream_open_at_disconnect",
          {join(), header("s11", "qs.file", "bob", 9), chunk("s11", 0, "abc")});
    return 0;
}
