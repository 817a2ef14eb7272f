// Writes the seed corpus of devstack_signal_fuzzer: typical inputs for each door.
// Usage: devstack_signal_seed_writer <folder>
#include <livekit_rtc.pb.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each seed file is the door byte followed by the body, the layout the fuzzer reads. The door is
// streamed as a raw char, not as a digit, and an existing file of that name is overwritten.
void write(const std::filesystem::path& folder, const std::string& name, char door,
           const std::string& body) {
    std::ofstream(folder / name, std::ios::binary) << door << body;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Exactly one argument, the folder, is accepted; otherwise nothing is written and the exit
    // code is 2.
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Missing parent folders are created too; a folder that already exists is left as it is.
    std::filesystem::create_directories(folder);

    // Door 0 seeds are serialized SignalRequest messages; this one carries a minimal SDP with no
    // media sections.
    livekit::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
    offer.mutable_offer()->set_id(1);
    write(folder, "offer", 0, offer.SerializeAsString());

    // A bundled offer with a data-channel section and a send-only video section. Its mid 1 maps to
    // track-1 both in the SDP msid lines and in mid_to_track_id, so fuzzing starts from an offer
    // whose media and track map agree.
    livekit::SignalRequest mediaOffer;
    mediaOffer.mutable_offer()->set_type("offer");
    mediaOffer.mutable_offer()->set_sdp(
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=mid:1\r\na=sendonly\r\n"
        "a=msid:stream track-1\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\n"
        "a=ssrc:1234 msid:stream track-1\r\n");
    mediaOffer.mutable_offer()->set_id(2);
    (*mediaOffer.mutable_offer()->mutable_mid_to_track_id())["1"] = "track-1";
    write(folder, "offer_media", 0, mediaOffer.SerializeAsString());

    // Its cid "track-1" is the same track id the media offer names, so mutations can link the two
    // requests.
    livekit::SignalRequest addTrack;
    addTrack.mutable_add_track()->set_cid("track-1");
    addTrack.mutable_add_track()->set_type(livekit::VIDEO);
    addTrack.mutable_add_track()->set_source(livekit::SCREEN_SHARE);
    addTrack.mutable_add_track()->set_width(1920);
    addTrack.mutable_add_track()->set_height(1080);
    addTrack.mutable_add_track()->add_simulcast_codecs()->set_codec("vp8");
    write(folder, "add_track", 0, addTrack.SerializeAsString());

    livekit::SignalRequest mute;
    mute.mutable_mute()->set_sid("TR_x");
    mute.mutable_mute()->set_muted(true);
    write(folder, "mute", 0, mute.SerializeAsString());

    livekit::SignalRequest trickle;
    trickle.mutable_trickle()->set_target(livekit::SUBSCRIBER);
    // The candidate travels as JSON text inside the protobuf string field, so this seed also
    // exercises that inner parse.
    trickle.mutable_trickle()->set_candidateinit(
        R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
    write(folder, "trickle", 0, trickle.SerializeAsString());

    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(1700000000000);
    write(folder, "ping", 0, ping.SerializeAsString());

    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    write(folder, "leave", 0, leave.SerializeAsString());

    // Door 1 seeds are DataPacket messages for the reliable channel; this user packet has a JSON
    // payload, a topic, one destination identity and a sequence number.
    livekit::DataPacket user;
    user.mutable_user()->set_payload(R"({"v":1,"t":"ack","id":"x"})");
    user.mutable_user()->set_topic("qs.control");
    user.add_destination_identities("bob");
    user.set_sequence(1);
    write(folder, "user", 1, user.SerializeAsString());

    // A stream header with an attribute map and a byte header; its stream id "s" is the one the
    // chunk seed below uses.
    livekit::DataPacket header;
    header.mutable_stream_header()->set_stream_id("s");
    header.mutable_stream_header()->set_topic("qs.file");
    (*header.mutable_stream_header()->mutable_attributes())["ref"] = "1";
    header.mutable_stream_header()->mutable_byte_header()->set_name("a.txt");
    write(folder, "stream_header", 1, header.SerializeAsString());

    livekit::DataPacket chunk;
    chunk.mutable_stream_chunk()->set_stream_id("s");
    chunk.mutable_stream_chunk()->set_content(std::string(64, 'x'));
    // Door 2 sends this 64-byte chunk on the lossy channel.
    write(folder, "stream_chunk", 2, chunk.SerializeAsString());

    // Door 3 takes raw text rather than protobuf: a WebSocket upgrade head with a query, ending in
    // the blank line the head parser looks for.
    write(folder, "http_head", 3,
          "GET /rtc?access_token=a.b.c&protocol=16 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
          "Connection: Upgrade\r\n\r\n");
    // Door 4 takes raw token text: three dot-separated parts.
    write(folder, "token", 4,
          "eyJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJrZXkiLCJzdWIiOiJhIiwiZXhwIjo5OTk5OTk5OTk5LCJ2aWRlbyI6"
          "eyJyb29tSm9pbiI6dHJ1ZSwicm9vbSI6InIifX0.c2ln");
    return 0;
}
