/*
 * Tests how a room handles track publication and forwarding through its signal protocol. Each
 * RoomTest member has a fake channel, signal, publisher and subscriber that record what the room
 * does. Helpers build AddTrackRequest messages and publisher offer SDP. TrackPublicationTest feeds
 * signal requests into a member's channel, settles after each one, and filters the recorded
 * responses by message case. An add_track request gets its TrackPublished reply at once, but
 * others hear of the track only after an offer whose section carries the request's cid as its msid
 * track id. TrackForwardingTest adds the subscriber side, where each new offer waits for the
 * previous answer.
 */
#include "tests/room_fixture.h"

#include <QString>

#include <algorithm>

namespace quorva::devstack {
namespace {

using test::frameOf;
using test::Member;
using test::RoomTest;

// Builds a 1920x1080 screen-share video request with one HIGH layer at 5,000,000 bit/s. Its name
// "screen" comes back as the announced track's stream.
livekit::AddTrackRequest screenShare(const std::string& cid) {
    livekit::AddTrackRequest request;
    request.set_cid(cid);
    request.set_name("screen");
    request.set_type(livekit::VIDEO);
    request.set_source(livekit::SCREEN_SHARE);
    request.set_width(1920);
    request.set_height(1080);
    livekit::VideoLayer& layer = *request.add_layers();
    layer.set_quality(livekit::HIGH);
    layer.set_width(1920);
    layer.set_height(1080);
    layer.set_bitrate(5000000);
    return request;
}

// Sets only the cid, type and source, with no name, size or layers.
livekit::AddTrackRequest microphone(const std::string& cid) {
    livekit::AddTrackRequest request;
    request.set_cid(cid);
    request.set_type(livekit::AUDIO);
    request.set_source(livekit::MICROPHONE);
    return request;
}

/// A publisher offer: data, then one section per (mid, kind, direction, track id).
struct Section {
    // The mid of the section; mid 0 is always the data section that offerSdp writes first, so
    // tests use "1" and up.
    const char* mid;
    const char* kind;
    // Written verbatim after "a=", for example "sendonly", "recvonly" or "inactive".
    const char* direction;
    // An empty string leaves out the a=msid line, as for a section whose sender is gone; otherwise
    // it carries the cid of an AddTrackRequest.
    const char* trackId;
};
QString offerSdp(const std::vector<Section>& sections) {
    QString sdp = QStringLiteral(
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n");
    for (const Section& s : sections) {
        const bool video = QLatin1String(s.kind) == QLatin1String("video");
        // Video sections list payload types 102 then 96, so the offer's first codec is H264 even
        // though the VP8 rtpmap line comes first.
        sdp += QStringLiteral("m=%1 9 UDP/TLS/RTP/SAVPF %2\r\na=mid:%3\r\na=%4\r\n")
                   .arg(QLatin1String(s.kind), video ? QStringLiteral("102 96") : "111",
                        QLatin1String(s.mid), QLatin1String(s.direction));
        // Tests the first character, so an empty track id writes no msid line.
        if (*s.trackId) {
            sdp += QStringLiteral("a=msid:stream %1\r\n").arg(QLatin1String(s.trackId));
        }
        sdp += video ? QStringLiteral("a=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\n")
                     : QStringLiteral("a=rtpmap:111 opus/48000/2\r\n");
    }
    return sdp;
}

class TrackPublicationTest : public RoomTest {
protected:
    // Settling after each request lets the room finish its reactions before the test looks:
    // responses, updates to others and subscriber offers.
    void send(const Member& member, const livekit::SignalRequest& request) {
        member.channel->receive(frameOf(request));
        settle();
    }
    void addTrack(const Member& member, const livekit::AddTrackRequest& request) {
        livekit::SignalRequest signal;
        *signal.mutable_add_track() = request;
        send(member, signal);
    }
    // The id is echoed in the room's answer; the first test checks answer id 4.
    void offer(const Member& member, quint32 id, const QString& sdp) {
        livekit::SignalRequest signal;
        signal.mutable_offer()->set_type("offer");
        signal.mutable_offer()->set_sdp(sdp.toStdString());
        signal.mutable_offer()->set_id(id);
        send(member, signal);
    }
    void mute(const Member& member, const std::string& sid, bool muted) {
        livekit::SignalRequest signal;
        signal.mutable_mute()->set_sid(sid);
        signal.mutable_mute()->set_muted(muted);
        send(member, signal);
    }
    // Returns copies in arrival order, or an empty vector when no response has that message case.
    static std::vector<livekit::SignalResponse> responsesOf(
        const Member& member, livekit::SignalResponse::MessageCase kind) {
        std::vector<livekit::SignalResponse> found;
        for (const auto& response : member.signal->responses()) {
            if (response.message_case() == kind) {
                found.push_back(response);
            }
        }
        return found;
    }
    /// Publishes a screen share for `member` and returns its track sid.
    std::string publishScreen(const Member& member, quint32 offerId = 1) {
        // Announces first, then offers mid 1 with "screen-cid" as its track id, which makes the
        // track published to others.
        addTrack(member, screenShare("screen-cid"));
        const auto published = responsesOf(member, livekit::SignalResponse::kTrackPublished);
        EXPECT_FALSE(published.empty());
        offer(member, offerId, offerSdp({{"1", "video", "sendonly", "screen-cid"}}));
        // Takes the sid from the latest TrackPublished. Without one it returns an empty string,
        // which callers reject with ASSERT_FALSE.
        return published.empty() ? std::string() : published.back().track_published().track().sid();
    }
};

TEST_F(TrackPublicationTest, TrackIsAnnouncedOnceItsSectionIsNegotiated) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    // The answer names only VP8 for mid 1, while the offer puts H264 first; the announced mime
    // type must follow the answer.
    alice.publisher->answerSdp = QStringLiteral(
        "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=recvonly\r\na=rtpmap:96 VP8/90000\r\n");
    // Joining already produced updates about alice, so later counts are compared with this
    // baseline.
    const std::size_t updatesBefore = bob.updatesAbout("alice").size();

    addTrack(alice, screenShare("screen-cid"));

    const auto published = responsesOf(alice, livekit::SignalResponse::kTrackPublished);
    ASSERT_EQ(published.size(), 1u);
    const livekit::TrackInfo& answered = published[0].track_published().track();
    EXPECT_EQ(published[0].track_published().cid(), "screen-cid");
    // rfind at position 0 checks that the sid starts with "TR_".
    EXPECT_EQ(answered.sid().rfind("TR_", 0), 0u) << answered.sid();
    EXPECT_EQ(answered.type(), livekit::VIDEO);
    EXPECT_EQ(answered.source(), livekit::SCREEN_SHARE);
    EXPECT_EQ(answered.width(), 1920u);
    EXPECT_EQ(answered.height(), 1080u);
    EXPECT_EQ(answered.stream(), "screen");
    ASSERT_EQ(answered.layers_size(), 1);
    EXPECT_EQ(answered.layers(0).bitrate(), 5000000u);
    EXPECT_EQ(bob.updatesAbout("alice").size(), updatesBefore)
        << "nothing to tell before the track's section exists";

    // A section for a track nobody announced changes nothing.
    offer(alice, 3, offerSdp({{"1", "video", "sendonly", "unknown-cid"}}));
    // Offer 3 puts a cid no add_track request used into mid 1, so no track is published.
    EXPECT_EQ(bob.updatesAbout("alice").size(), updatesBefore);

    // Now mid 1 carries the announced cid and the track becomes visible.
    offer(alice, 4, offerSdp({{"1", "video", "sendonly", "screen-cid"}}));
    const auto answers = responsesOf(alice, livekit::SignalResponse::kAnswer);
    // Offers 3 and 4 are both answered, the first even though it published nothing.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.back().answer().id(), 4u);

    const auto updates = bob.updatesAbout("alice");
    ASSERT_EQ(updates.size(), updatesBefore + 1);
    const livekit::ParticipantInfo& info = updates.back();
    // Bob's join response carries alice's version from that time; the update must be newer so that
    // clients can tell which one is current.
    const auto bobJoined = bob.signal->responses().front().join();
    ASSERT_EQ(bobJoined.other_participants_size(), 1);
    EXPECT_GT(info.version(), bobJoined.other_participants(0).version());
    EXPECT_TRUE(info.is_publisher());
    ASSERT_EQ(info.tracks_size(), 1);
    EXPECT_EQ(info.tracks(0).sid(), answered.sid());
    EXPECT_EQ(info.tracks(0).mid(), "1");
    EXPECT_EQ(info.tracks(0).mime_type(), "video/VP8") << "the codec the answer chose";
    EXPECT_FALSE(info.tracks(0).muted());
    EXPECT_TRUE(alice.updatesAbout("alice").empty()) << "no echo to the publisher";

    const Member carol = join("carol");
    const auto joinResponse = carol.signal->responses().front().join();
    ASSERT_EQ(joinResponse.other_participants_size(), 2);
    // The order of other_participants is not fixed, so alice is picked by identity.
    const auto& seenAlice = joinResponse.other_participants(0).identity() == "alice"
                                ? joinResponse.other_participants(0)
                                : joinResponse.other_participants(1);
    ASSERT_EQ(seenAlice.tracks_size(), 1) << "a newcomer learns of existing tracks";
    EXPECT_EQ(seenAlice.tracks(0).sid(), answered.sid());
}

TEST_F(TrackPublicationTest, RepeatedRequestGetsTheSameTrack) {
    const Member alice = join("alice");
    addTrack(alice, microphone("mic"));
    // Two requests with the same cid must yield one sid, while a new cid gets a new track.
    addTrack(alice, microphone("mic"));
    addTrack(alice, microphone("mic-2"));
    const auto published = responsesOf(alice, livekit::SignalResponse::kTrackPublished);
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[0].track_published().track().sid(),
              published[1].track_published().track().sid());
    EXPECT_NE(published[0].track_published().track().sid(),
              published[2].track_published().track().sid());
}

TEST_F(TrackPublicationTest, RefusesWhatThePermissionsDoNotAllow) {
    struct Case {
        const char* name;
        std::function<void(AccessClaims&)> claims;
        livekit::AddTrackRequest request;
        livekit::RequestResponse::Reason refusal;  // OK: published
    };
    auto dataTrack = microphone("data");
    dataTrack.set_type(livekit::DATA);
    // canPublishSources holds lowercase source names. A listed source passes and an unlisted one
    // is refused as NOT_ALLOWED. A DATA-type track is refused as UNSUPPORTED_TYPE even under
    // default claims.
    const Case cases[] = {
        {"no publish grant", [](AccessClaims& c) { c.video.canPublish = false; }, screenShare("s1"),
         livekit::RequestResponse::NOT_ALLOWED},
        {"source not listed", [](AccessClaims& c) { c.video.canPublishSources = {"screen_share"}; },
         microphone("m1"), livekit::RequestResponse::NOT_ALLOWED},
        {"source listed", [](AccessClaims& c) { c.video.canPublishSources = {"screen_share"}; },
         screenShare("s2"), livekit::RequestResponse::OK},
        {"no source list", {}, microphone("m2"), livekit::RequestResponse::OK},
        {"data type", {}, dataTrack, livekit::RequestResponse::UNSUPPORTED_TYPE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh participant per case, p1 to p5, keeps each case's responses apart.
        const Member member = join("p" + std::to_string(++n), c.claims);
        addTrack(member, c.request);
        const auto published = responsesOf(member, livekit::SignalResponse::kTrackPublished);
        const auto refused = responsesOf(member, livekit::SignalResponse::kRequestResponse);
        if (c.refusal == livekit::RequestResponse::OK) {
            EXPECT_EQ(published.size(), 1u);
            EXPECT_TRUE(refused.empty());
        } else {
            EXPECT_TRUE(published.empty());
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].request_response().reason(), c.refusal);
            // The refusal carries the add_track request back, so the client can match it by cid.
            EXPECT_EQ(refused[0].request_response().add_track().cid(), c.request.cid());
        }
        EXPECT_FALSE(member.signal->closedWith) << "a refusal is not fatal";
    }
}

TEST_F(TrackPublicationTest, PendingRequestsAreLimited) {
    const Member alice = join("alice");
    // Runs maxPending + 1 times (i from 0 up to and including maxPending). No offer is sent, so
    // every request stays pending and the last one exceeds the limit.
    for (std::size_t i = 0; i <= TrackPublications::maxPending; ++i) {
        addTrack(alice, microphone("mic-" + std::to_string(i)));
    }
    EXPECT_EQ(responsesOf(alice, livekit::SignalResponse::kTrackPublished).size(),
              TrackPublications::maxPending);
    const auto refused = responsesOf(alice, livekit::SignalResponse::kRequestResponse);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].request_response().reason(), livekit::RequestResponse::LIMIT_EXCEEDED);
}

TEST_F(TrackPublicationTest, MuteIsBroadcastOnlyWhenItChangesAPublishedTrack) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    const std::string sid = publishScreen(alice);
    ASSERT_FALSE(sid.empty());
    const std::size_t updatesBefore = bob.updatesAbout("alice").size();

    // The first mute changes the track and the second repeats it. The unmute changes it back, so
    // two updates are expected.
    mute(alice, sid, true);
    mute(alice, sid, true);
    mute(alice, sid, false);

    const auto updates = bob.updatesAbout("alice");
    ASSERT_EQ(updates.size(), updatesBefore + 2) << "the repeated mute changes nothing";
    EXPECT_TRUE(updates[updatesBefore].tracks(0).muted());
    EXPECT_FALSE(updates[updatesBefore + 1].tracks(0).muted());
    // Each broadcast change raises the participant's version.
    EXPECT_LT(updates[updatesBefore].version(), updates[updatesBefore + 1].version());

    // A sid that alice does not publish is refused as NOT_FOUND, and the mute request is echoed
    // back.
    mute(alice, "TR_unknown", true);
    const auto refused = responsesOf(alice, livekit::SignalResponse::kRequestResponse);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].request_response().reason(), livekit::RequestResponse::NOT_FOUND);
    EXPECT_EQ(refused[0].request_response().mute().sid(), "TR_unknown");
}

TEST_F(TrackPublicationTest, TrackMutedBeforeItsSectionIsPublishedMuted) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    addTrack(alice, microphone("mic"));
    // The sid comes from the TrackPublished reply, before any offer has negotiated the track.
    const std::string sid = responsesOf(alice, livekit::SignalResponse::kTrackPublished)
                                .back()
                                .track_published()
                                .track()
                                .sid();
    const std::size_t updatesBefore = bob.updatesAbout("alice").size();
    mute(alice, sid, true);
    // The track has no negotiated section yet, so the mute reaches no one now; it must still show
    // once the offer publishes the track.
    EXPECT_EQ(bob.updatesAbout("alice").size(), updatesBefore);

    offer(alice, 1, offerSdp({{"1", "audio", "sendonly", "mic"}}));
    const auto updates = bob.updatesAbout("alice");
    ASSERT_EQ(updates.back().tracks_size(), 1);
    EXPECT_TRUE(updates.back().tracks(0).muted());
    EXPECT_EQ(updates.back().tracks(0).mime_type(), "audio/opus")
        << "the offer's codec when the answer names none";
}

TEST_F(TrackPublicationTest, RenegotiationWithoutTheTrackUnpublishesIt) {
    struct Case {
        const char* name;
        std::vector<Section> sections;
    };
    // Each case's final offer loses the screen share in a different way. Mid 1 may be gone, be
    // recvonly without msid, be inactive, or send a different cid.
    const Case cases[] = {
        {"section removed", {}},
        {"sender removed", {{"1", "video", "recvonly", ""}}},
        {"section inactive", {{"1", "video", "inactive", "screen-cid"}}},
        {"another track in the section", {{"1", "video", "sendonly", "other-cid"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = std::to_string(++n);
        // All cases share one room, so each case's identities get a suffix and lookups use that
        // suffix.
        const Member alice = join("alice" + suffix);
        const Member bob = join("bob" + suffix);
        ASSERT_FALSE(publishScreen(alice).empty());
        ASSERT_EQ(bob.updatesAbout("alice" + suffix).back().tracks_size(), 1);
        // Another section stays published through the renegotiation.
        addTrack(alice, microphone("mic"));
        // kept is the case's sections plus the microphone at mid 2. Offer 2 publishes both tracks,
        // and offer 3 sends only kept.
        auto kept = c.sections;
        kept.push_back({"2", "audio", "sendonly", "mic"});
        offer(alice, 2, offerSdp({{"1", "video", "sendonly", "screen-cid"}, kept.back()}));
        ASSERT_EQ(bob.updatesAbout("alice" + suffix).back().tracks_size(), 2);

        offer(alice, 3, offerSdp(kept));

        const auto info = bob.updatesAbout("alice" + suffix).back();
        ASSERT_EQ(info.tracks_size(), 1);
        EXPECT_EQ(info.tracks(0).source(), livekit::MICROPHONE);
        // No TrackUnpublished goes back, because alice's own offer removed the track.
        EXPECT_TRUE(responsesOf(alice, livekit::SignalResponse::kTrackUnpublished).empty())
            << "the publisher removed it itself";
    }
}

/// The index of the first response from `from` on that matches.
template <typename Predicate>
std::size_t indexOf(const std::vector<livekit::SignalResponse>& responses, Predicate predicate,
                    std::size_t from = 0) {
    // Starts at from, so a caller can look only past an earlier match.
    for (std::size_t i = from; i < responses.size(); ++i) {
        if (predicate(responses[i])) {
            return i;
        }
    }
    // responses.size() means no match; callers catch it with ASSERT_LT.
    return responses.size();
}

class TrackForwardingTest : public TrackPublicationTest {
protected:
    /// Answers the subscriber offer the member got last.
    void answerOffer(const Member& member) {
        livekit::SignalRequest answer;
        answer.mutable_answer()->set_type("answer");
        // Only the arrival of an answer matters to these tests; the SDP is a bare "v=0" line.
        answer.mutable_answer()->set_sdp("v=0");
        send(member, answer);
    }
    static bool forwards(const Member& member, const std::string& trackSid) {
        // Matches by track sid among the tracks the member's fake subscriber was asked to forward.
        return std::any_of(member.subscriber->forwarded.begin(), member.subscriber->forwarded.end(),
                           [&](const auto& t) { return t.trackSid.toStdString() == trackSid; });
    }
};

TEST_F(TrackForwardingTest, OthersReceiveTheTrackAfterTheUpdateThatAnnouncesIt) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    // A participant without a subscribe grant must get no forwarded tracks.
    const Member viewer = join("viewer", [](AccessClaims& c) { c.video.canSubscribe = false; });
    // Bob answers his first subscriber offer, so the offer for the new track can go out at once.
    answerOffer(bob);
    const std::size_t bobOffers = responsesOf(bob, livekit::SignalResponse::kOffer).size();

    const std::string sid = publishScreen(alice);

    ASSERT_TRUE(forwards(bob, sid));
    // The screen share is bob's only forwarded track here.
    const ForwardedTrack& forwarded = bob.subscriber->forwarded.front();
    EXPECT_EQ(forwarded.participantSid.toStdString(), alice.sid);
    EXPECT_EQ(forwarded.kind, MediaKind::video);
    const auto* feed = dynamic_cast<test::FakeFeed*>(forwarded.feed.get());
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->mid, QStringLiteral("1")) << "the publisher's section of the track";
    EXPECT_FALSE(forwards(alice, sid)) << "nothing goes back to the publisher";
    EXPECT_TRUE(viewer.subscriber->forwarded.empty()) << "no subscribe permission";

    const auto responses = bob.signal->responses();
    // Finds the first update that shows alice's track, then looks for an offer at or after it. The
    // two assertions below prove the offer does not come before the announcement.
    const std::size_t update = indexOf(responses, [&](const auto& r) {
        return r.has_update() && r.update().participants(0).tracks_size() == 1;
    });
    const std::size_t offer = indexOf(
        responses, [](const auto& r) { return r.has_offer(); }, update);
    ASSERT_LT(update, responses.size());
    ASSERT_LT(offer, responses.size()) << "the subscriber PeerConnection is renegotiated";
    // The subscriber offer maps its mid "t1" to the track sid.
    EXPECT_EQ(responses[offer].offer().mid_to_track_id().at("t1"), sid);
    EXPECT_EQ(responsesOf(bob, livekit::SignalResponse::kOffer).size(), bobOffers + 1);

    const Member carol = join("carol");
    ASSERT_TRUE(forwards(carol, sid));
    EXPECT_EQ(carol.subscriber->offers, 1) << "a newcomer's first offer carries the track";
}

TEST_F(TrackForwardingTest, OneSubscriberOfferAtATime) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    // Bob has not answered his first offer yet.
    publishScreen(alice);
    // Bob never answered his first offer, so both tracks are added to his subscriber but no second
    // offer goes out.
    addTrack(alice, microphone("mic"));
    offer(alice, 2,
          offerSdp({{"1", "video", "sendonly", "screen-cid"}, {"2", "audio", "sendonly", "mic"}}));
    ASSERT_EQ(bob.subscriber->forwarded.size(), 2u);
    EXPECT_EQ(bob.subscriber->offers, 1);

    // The first answer releases one offer covering both tracks; the second finds nothing pending
    // and sends none.
    answerOffer(bob);
    EXPECT_EQ(bob.subscriber->offers, 2) << "one new offer for both tracks";
    answerOffer(bob);
    EXPECT_EQ(bob.subscriber->offers, 2);
}

TEST_F(TrackForwardingTest, UnpublishAndLeaveStopTheForwardedTracks) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    answerOffer(bob);
    const std::string screen = publishScreen(alice);
    answerOffer(bob);
    addTrack(alice, microphone("mic"));
    offer(alice, 2,
          offerSdp({{"1", "video", "sendonly", "screen-cid"}, {"2", "audio", "sendonly", "mic"}}));
    answerOffer(bob);
    ASSERT_EQ(bob.subscriber->forwarded.size(), 2u);
    const int offersBefore = bob.subscriber->offers;

    // Offer 3 no longer has mid 1. The screen share is unpublished, removed from bob's subscriber,
    // and announced in one new offer.
    offer(alice, 3, offerSdp({{"2", "audio", "sendonly", "mic"}}));
    ASSERT_EQ(bob.subscriber->removed.size(), 1u);
    EXPECT_EQ(bob.subscriber->removed[0].toStdString(), screen);
    EXPECT_EQ(bob.subscriber->offers, offersBefore + 1);
    // Answering here lets the offer caused by the leave go out.
    answerOffer(bob);

    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    send(alice, leave);
    // A second settle gives the leave's effects time to reach bob.
    settle();
    EXPECT_TRUE(bob.subscriber->forwarded.empty());
    EXPECT_EQ(bob.subscriber->removed.size(), 2u);
    EXPECT_EQ(bob.subscriber->offers, offersBefore + 2);

    const Member carol = join("carol");
    EXPECT_TRUE(carol.subscriber->forwarded.empty()) << "gone tracks are not offered again";
}

TEST_F(TrackForwardingTest, WithoutAutoSubscribeOnlyRequestedTracksAreSent) {
    const Member alice = join("alice");
    const std::string screen = publishScreen(alice);
    // Set after alice's screen share exists, so bob joins without auto-subscribe while carol,
    // joining later, gets it back.
    autoSubscribe = false;
    const Member bob = join("bob");
    answerOffer(bob);
    addTrack(alice, microphone("mic"));
    offer(alice, 2,
          offerSdp({{"1", "video", "sendonly", "screen-cid"}, {"2", "audio", "sendonly", "mic"}}));
    // Index 1 is the microphone: it was published after the screen share.
    const std::string mic = bob.updatesAbout("alice").back().tracks(1).sid();
    EXPECT_TRUE(bob.subscriber->forwarded.empty()) << "announced, not sent";
    EXPECT_EQ(bob.subscriber->offers, 1);

    // Both ways of naming tracks: plain sids and per participant.
    livekit::SignalRequest subscribe;
    subscribe.mutable_subscription()->set_subscribe(true);
    subscribe.mutable_subscription()->add_track_sids(screen);
    auto& perParticipant = *subscribe.mutable_subscription()->add_participant_tracks();
    perParticipant.set_participant_sid(alice.sid);
    perParticipant.add_track_sids(mic);
    // An unknown sid is refused on its own with SE_TRACK_NOTFOUND, while the two known tracks are
    // still subscribed.
    subscribe.mutable_subscription()->add_track_sids("TR_unknown");
    send(bob, subscribe);
    EXPECT_TRUE(forwards(bob, screen));
    EXPECT_TRUE(forwards(bob, mic));
    EXPECT_EQ(bob.subscriber->offers, 2) << "one offer for the request";
    const auto refused = responsesOf(bob, livekit::SignalResponse::kSubscriptionResponse);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].subscription_response().track_sid(), "TR_unknown");
    EXPECT_EQ(refused[0].subscription_response().err(), livekit::SE_TRACK_NOTFOUND);

    // Bob answers first, so the unsubscribe can renegotiate with a third offer.
    answerOffer(bob);
    livekit::SignalRequest unsubscribe;
    unsubscribe.mutable_subscription()->set_subscribe(false);
    unsubscribe.mutable_subscription()->add_track_sids(screen);
    send(bob, unsubscribe);
    EXPECT_FALSE(forwards(bob, screen));
    EXPECT_TRUE(forwards(bob, mic));
    EXPECT_EQ(bob.subscriber->offers, 3);

    // An auto-subscribing participant may also drop a track it was given.
    autoSubscribe = true;
    const Member carol = join("carol");
    ASSERT_TRUE(forwards(carol, screen));
    answerOffer(carol);
    // The same request also works for a participant who got the track through auto-subscribe.
    send(carol, unsubscribe);
    EXPECT_FALSE(forwards(carol, screen));
    EXPECT_TRUE(forwards(carol, mic));
}

TEST_F(TrackForwardingTest, TheServerApiMutesUpdatesAndRemovesParticipants) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    answerOffer(bob);
    const std::string screen = publishScreen(alice);
    ASSERT_TRUE(forwards(bob, screen));

    using Error = Room::AdminError;
    // mutePublishedTrack returns either the changed TrackInfo or an AdminError; an unknown
    // identity comes before an unknown sid.
    EXPECT_EQ(std::get<Error>(room.mutePublishedTrack("zed", screen, true)),
              Error::participantNotFound);
    EXPECT_EQ(std::get<Error>(room.mutePublishedTrack("alice", "TR_none", true)),
              Error::trackNotFound);
    const auto muted = room.mutePublishedTrack("alice", screen, true);
    ASSERT_TRUE(std::holds_alternative<livekit::TrackInfo>(muted));
    EXPECT_TRUE(std::get<livekit::TrackInfo>(muted).muted());
    // A server-side mute is sent to the publisher as a Mute response, and others see it in the
    // update.
    const auto told = responsesOf(alice, livekit::SignalResponse::kMute);
    ASSERT_EQ(told.size(), 1u) << "the publisher is told to mute";
    EXPECT_EQ(told[0].mute().sid(), screen);
    EXPECT_TRUE(told[0].mute().muted());
    EXPECT_TRUE(bob.updatesAbout("alice").back().tracks(0).muted());

    // A permission without screen sharing takes the published screen share away.
    livekit::UpdateParticipantRequest update;
    update.set_room("r1");
    update.set_identity("alice");
    update.set_metadata("on call");
    (*update.mutable_attributes())["desk"] = "3";
    update.mutable_permission()->set_can_publish(true);
    update.mutable_permission()->set_can_subscribe(true);
    // Only MICROPHONE is allowed, so the published screen share is taken away. Unlike a removal by
    // the publisher itself, this sends alice a TrackUnpublished.
    update.mutable_permission()->add_can_publish_sources(livekit::MICROPHONE);
    const auto updated = room.updateParticipant(update);
    ASSERT_TRUE(std::holds_alternative<livekit::ParticipantInfo>(updated));
    const auto unpublished = responsesOf(alice, livekit::SignalResponse::kTrackUnpublished);
    ASSERT_EQ(unpublished.size(), 1u);
    EXPECT_EQ(unpublished[0].track_unpublished().track_sid(), screen);
    EXPECT_FALSE(forwards(bob, screen));
    const auto seenByBob = bob.updatesAbout("alice").back();
    EXPECT_EQ(seenByBob.metadata(), "on call");
    EXPECT_EQ(seenByBob.attributes().at("desk"), "3");
    EXPECT_EQ(seenByBob.tracks_size(), 0);
    ASSERT_FALSE(alice.updatesAbout("alice").empty()) << "the participant hears of itself";
    // The new permission does not set can_publish_data, so it reads false.
    EXPECT_FALSE(alice.updatesAbout("alice").back().permission().can_publish_data());
    // Alice and bob see the same version of the same change.
    EXPECT_EQ(alice.updatesAbout("alice").back().version(), seenByBob.version());

    // An unknown identity returns false, and nothing is sent.
    EXPECT_FALSE(room.removeParticipant("zed"));
    EXPECT_TRUE(room.removeParticipant("bob"));
    const auto leave = responsesOf(bob, livekit::SignalResponse::kLeave);
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(leave[0].leave().reason(), livekit::PARTICIPANT_REMOVED);
    EXPECT_EQ(leave[0].leave().action(), livekit::LeaveRequest::DISCONNECT);
    EXPECT_TRUE(bob.signal->closedWith);
    EXPECT_EQ(alice.updatesAbout("bob").back().state(), livekit::ParticipantInfo::DISCONNECTED);
    EXPECT_EQ(alice.updatesAbout("bob").back().disconnect_reason(), livekit::PARTICIPANT_REMOVED);
    // Only alice remains after bob's removal.
    EXPECT_EQ(room.participantInfos().size(), 1u);
}

}  // namespace
}  // namespace quorva::devstack
