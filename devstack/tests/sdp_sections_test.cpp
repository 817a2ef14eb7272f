/*
 * Tests parseSdpMediaSections, which yields one entry per m= line with its kind, mid, direction,
 * stream and track ids and codec. The first test reads a realistic publisher offer with CRLF line
 * ends. The second runs a table of small LF-only inputs, some malformed, and checks only the
 * section count and the last section's sends() and trackId.
 */
#include "rtc/sdp_sections.h"

#include <gtest/gtest.h>

namespace quorva::devstack {
namespace {

// A browser's publisher offer after publishing a screen share and a microphone, then
// unpublishing the microphone (its sender gone: recvonly, no msid).
constexpr const char* offerSdp =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98\r\n"
    "a=mid:1\r\n"
    "a=sendonly\r\n"
    "a=msid:stream-a 3f1c-video\r\n"
    "a=rtpmap:98 H264/90000\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=mid:2\r\n"
    "a=recvonly\r\n"
    "a=rtpmap:111 opus/48000/2\r\n";

TEST(SdpSections, ReadsWhatTrackMatchingNeeds) {
    // The SDP literal is plain ASCII, so the Latin-1 conversion keeps it as written.
    const auto sections = parseSdpMediaSections(QString::fromLatin1(offerSdp));
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].kind, u"application");
    EXPECT_EQ(sections[0].mid, u"0");
    // The check passes either when the section does not send or when it is the application
    // section. The data section has no direction line, so the value of sends() for it is left
    // open.
    EXPECT_FALSE(sections[0].sends() && sections[0].kind != u"application");

    EXPECT_EQ(sections[1].kind, u"video");
    EXPECT_EQ(sections[1].mid, u"1");
    EXPECT_EQ(sections[1].direction, SdpDirection::sendOnly);
    EXPECT_TRUE(sections[1].sends());
    EXPECT_EQ(sections[1].streamId, u"stream-a");
    EXPECT_EQ(sections[1].trackId, u"3f1c-video");
    EXPECT_EQ(sections[1].codec, u"VP8") << "the first payload type, not the first rtpmap";

    // The unpublished microphone's section must keep its place as the third entry, with its own
    // direction.
    EXPECT_EQ(sections[2].direction, SdpDirection::recvOnly);
    EXPECT_FALSE(sections[2].sends());
    // With its sender gone, the section has neither a=msid nor an ssrc msid line, so the track id
    // stays empty.
    EXPECT_TRUE(sections[2].trackId.isEmpty());
    EXPECT_EQ(sections[2].codec, u"opus");
}

TEST(SdpSections, CasesOfDirectionIdsAndMalformedInput) {
    struct Case {
        const char* name;
        const char* sdp;
        std::size_t count;
        bool sends;
        const char* trackId;
    };
    // A direction line before any m= line is session-level and only a default for the sections.
    // Port 0 marks a rejected section that does not send unless it is bundle-only. A lone
    // "m=video" has too few fields and is dropped, which leaves one audio section.
    const Case cases[] = {
        {"session-level direction is the default", "a=sendonly\nm=audio 9 RTP/AVP 0\na=mid:a\n", 1,
         true, ""},
        {"media-level direction wins", "a=sendonly\nm=audio 9 RTP/AVP 0\na=inactive\n", 1, false,
         ""},
        {"no direction means sendrecv", "m=video 9 RTP/AVP 96\n", 1, true, ""},
        {"port 0 is rejected", "m=video 0 RTP/AVP 96\na=sendonly\n", 1, false, ""},
        {"port 0 with bundle-only is not",
         "m=video 0 UDP/TLS/RTP/SAVPF 96\na=bundle-only\na=sendonly\na=msid:s t-3\n", 1, true,
         "t-3"},
        {"older ssrc msid form", "m=video 9 RTP/AVP 96\na=ssrc:1234 msid:s t-1\n", 1, true, "t-1"},
        {"a=msid wins over ssrc", "m=video 9 RTP/AVP 96\na=msid:s t-2\na=ssrc:1234 msid:s other\n",
         1, true, "t-2"},
        {"truncated m= line is skipped", "m=video\nm=audio 9 RTP/AVP 0\n", 1, true, ""},
        {"msid without track id", "m=video 9 RTP/AVP 96\na=msid:onlystream\n", 1, true, ""},
        {"no sections", "v=0\r\ns=-\r\n", 0, false, ""},
        {"garbage", "\x01\x02\nm= \na=:", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sections = parseSdpMediaSections(QString::fromLatin1(c.sdp));
        // SCOPED_TRACE names the failing case; ASSERT stops this test at the first count mismatch.
        ASSERT_EQ(sections.size(), c.count);
        if (c.count > 0) {
            // Only the last section is checked, which in the truncated case is the audio one.
            EXPECT_EQ(sections.back().sends(), c.sends);
            EXPECT_EQ(sections.back().trackId, QString::fromLatin1(c.trackId));
        }
    }
}

}  // namespace
}  // namespace quorva::devstack
