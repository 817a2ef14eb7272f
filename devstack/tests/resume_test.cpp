// A participant that loses its signalling socket stays in its room for a while and may
// resume on a new one, as with LiveKit's server.
#include "tests/room_fixture.h"

namespace quorva::devstack {
namespace {

using namespace std::chrono_literals;
using test::FakeSignalChannel;
using test::frameOf;
using test::Member;
using test::RoomTest;
using test::SignalRecord;

// Resume tests built on RoomTest. The helpers drive a member's fake socket and run queued events
// with settle(), so replies that the room posts are already in the record when the checks read it.
class ResumeTest : public RoomTest {
protected:
    // Feeds one serialized request to the fake socket as if the client had sent it. It then
    // processes pending events, so queued work in the room finishes before the caller inspects the
    // responses.
    void send(FakeSignalChannel* channel, const livekit::SignalRequest& request) {
        channel->receive(frameOf(request));
        settle();
    }
    /// Publishes a screen share for `member`; its track sid.
    std::string publishScreen(const Member& member) {
        // Must be set before the offer is sent, so the fake publisher's answer carries a recvonly
        // video section with mid 1. The add_track request and the sendonly offer below both name
        // "screen-cid", which ties the pending track to that media section.
        member.publisher->answerSdp = QStringLiteral(
            "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=recvonly\r\n"
            "a=rtpmap:96 VP8/90000\r\n");
        livekit::SignalRequest add;
        add.mutable_add_track()->set_cid("screen-cid");
        add.mutable_add_track()->set_type(livekit::VIDEO);
        add.mutable_add_track()->set_source(livekit::SCREEN_SHARE);
        send(member.channel, add);
        livekit::SignalRequest offer;
        offer.mutable_offer()->set_type("offer");
        offer.mutable_offer()->set_id(1);
        offer.mutable_offer()->set_sdp(
            "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=sendonly\r\n"
            "a=msid:stream screen-cid\r\na=rtpmap:96 VP8/90000\r\n");
        send(member.channel, offer);
        // Finds the track sid by scanning the room's participant list for this member with exactly
        // one track. If the member has no track or more than one, this records a non-fatal test
        // failure and returns an empty string.
        const auto tracks = room.participantInfos();
        for (const auto& info : tracks) {
            if (info.sid() == member.sid && info.tracks_size() == 1) {
                return info.tracks(0).sid();
            }
        }
        ADD_FAILURE() << "no track published";
        return {};
    }
    /// The client answers the subscriber offer it was sent last.
    void answerOffers(const Member& member) {
        // Sets only the type and a placeholder sdp, with no offer id. The lost-offer test relies
        // on this answer to let the queued ICE-restart offer go out.
        livekit::SignalRequest answer;
        answer.mutable_answer()->set_type("answer");
        answer.mutable_answer()->set_sdp("v=0 answer");
        send(member.channel, answer);
    }
    /// Resumes `member` on a new socket; the new socket's record, or null when refused.
    std::shared_ptr<SignalRecord> resume(Member& member, const std::string& identity,
                                         const std::string& sid) {
        // The raw pointer and the shared record are taken before ownership moves into the room, so
        // the member can keep using both after a successful resume.
        auto signal = std::make_unique<FakeSignalChannel>();
        auto* channel = signal.get();
        auto record = signal->record;
        // Passed as a unique_ptr<SignalChannel> by reference, so room.resume can take it on
        // success or leave it with the caller on refusal, as the expectation below checks.
        std::unique_ptr<SignalChannel> owned = std::move(signal);
        if (!room.resume(identity, QString::fromStdString(sid), owned)) {
            EXPECT_TRUE(owned) << "a refused socket stays with the caller";
            return nullptr;
        }
        // The member is pointed at the new socket only on success. A refused attempt leaves the
        // old, closed channel and its record in place.
        member.channel = channel;
        member.signal = record;
        return record;
    }
    /// Whether `observer` heard that the participant `sid` (`identity`) left.
    static bool sawDeparture(const Member& observer, const std::string& identity,
                             const std::string& sid) {
        // Reads only the participant updates delivered to the observer's socket record. Any update
        // with a matching sid and DISCONNECTED state counts, whatever came before or after it.
        for (const auto& info : observer.updatesAbout(identity)) {
            if (info.sid() == sid && info.state() == livekit::ParticipantInfo::DISCONNECTED) {
                return true;
            }
        }
        return false;
    }
};

// Walks the whole resume path: join and publish, lose the socket, check that Alice lingers, refuse
// mismatched resumes, then resume and check the reconnect sequence.
TEST_F(ResumeTest, ResumedParticipantKeepsItsSidTracksAndSubscriptions) {
    Member alice = join("alice");
    Member bob = join("bob");
    alice.subscriber->connectNow();
    bob.subscriber->connectNow();
    const std::string aliceTrack = publishScreen(alice);
    // Bob auto-subscribes by default, so Alice's screen share is forwarded to his subscriber
    // transport as soon as her offer is handled.
    ASSERT_EQ(bob.subscriber->forwarded.size(), 1u);
    answerOffers(alice);

    // Alice's socket goes away; her transport and tracks stay, and nobody sees her leave.
    alice.channel->close(SignalCloseReason::goingAway);
    settle();
    EXPECT_EQ(room.participantCount(), 2u);
    EXPECT_FALSE(sawDeparture(bob, "alice", alice.sid));
    // A data packet Bob sends while Alice has no socket still reaches her subscriber transport, so
    // data forwarding does not wait for signalling.
    livekit::DataPacket packet;
    packet.mutable_user()->set_payload("while away");
    bob.publisher->receiveData(DataChannelKind::reliable,
                               QByteArray::fromStdString(packet.SerializeAsString()));
    settle();
    EXPECT_EQ(alice.subscriber->sentData.size(), 1u) << "data still reaches her transport";

    // Both the sid and the identity must match. The two refused attempts leave Alice resumable, as
    // the third call shows.
    EXPECT_FALSE(resume(alice, "alice", "PA_other")) << "another sid";
    EXPECT_FALSE(resume(alice, "mallory", alice.sid)) << "another identity";
    const auto record = resume(alice, "alice", alice.sid);
    ASSERT_TRUE(record);

    // Expected order on the new socket: a reconnect response, a participant update that includes
    // Alice herself with her old sid and track, a room update, and then the fake subscriber's
    // ICE-restart offer.
    const auto responses = record->responses();
    ASSERT_GE(responses.size(), 4u);
    ASSERT_TRUE(responses[0].has_reconnect()) << "the reconnect response comes first";
    EXPECT_EQ(responses[0].reconnect().client_configuration().resume_connection(),
              livekit::ENABLED);
    EXPECT_EQ(responses[0].reconnect().server_info().version(), "1.9.0");
    ASSERT_TRUE(responses[1].has_update());
    bool sawItself = false;
    for (const auto& info : responses[1].update().participants()) {
        if (info.identity() == "alice") {
            sawItself = true;
            EXPECT_EQ(info.sid(), alice.sid);
            ASSERT_EQ(info.tracks_size(), 1);
            EXPECT_EQ(info.tracks(0).sid(), aliceTrack);
        }
    }
    EXPECT_TRUE(sawItself);
    EXPECT_TRUE(responses[2].has_room_update());
    ASSERT_TRUE(responses[3].has_offer());
    EXPECT_EQ(responses[3].offer().sdp(), "v=0 fake offer, ICE restarted");

    // Her ICE-restart offer for the publisher is answered on the new socket.
    livekit::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_id(7);
    offer.mutable_offer()->set_sdp(
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=sendonly\r\n"
        "a=msid:stream screen-cid\r\na=rtpmap:96 VP8/90000\r\n");
    send(alice.channel, offer);
    ASSERT_TRUE(record->responses().back().has_answer());
    EXPECT_EQ(record->responses().back().answer().id(), 7u);

    EXPECT_EQ(bob.subscriber->forwarded.size(), 1u) << "her track still reaches Bob";
    EXPECT_TRUE(bob.subscriber->removed.empty());
    EXPECT_FALSE(sawDeparture(bob, "alice", alice.sid));
    // Nothing is pending right after the resume. Moving the clock an hour and still removing no
    // one shows that the departure was cancelled, not just postponed.
    EXPECT_EQ(room.removeDeparted(), 0u);
    now += 1h;
    EXPECT_EQ(room.removeDeparted(), 0u) << "resumed: no departure pending";
}

// Bob's socket drops while the offer for Alice's new track is unanswered. On resume the room must
// resend that offer first and send the ICE-restart offer only after Bob answers it.
TEST_F(ResumeTest, AnOfferLostWithTheSocketIsSentAgainBeforeTheIceRestart) {
    Member alice = join("alice");
    Member bob = join("bob");
    alice.subscriber->connectNow();
    bob.subscriber->connectNow();
    answerOffers(alice);
    answerOffers(bob);
    bob.channel->close(SignalCloseReason::goingAway);
    settle();
    publishScreen(alice);  // Bob's offer for it goes nowhere
    // Bob's subscriber has made two offers: one at join, answered above, and one for the new
    // track, sent while Bob had no socket.
    ASSERT_EQ(bob.subscriber->offers, 2);

    const auto record = resume(bob, "bob", bob.sid);
    ASSERT_TRUE(record);
    const auto offersOf = [](const SignalRecord& r) {
        std::vector<livekit::SessionDescription> offers;
        for (const auto& response : r.responses()) {
            if (response.has_offer()) {
                offers.push_back(response.offer());
            }
        }
        return offers;
    };
    // At first only the resent offer is on the new record. Its id 2 matches the second offer, and
    // its single mid maps to Alice's track.
    auto offers = offersOf(*record);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].id(), 2u) << "the unanswered offer again";
    EXPECT_EQ(offers[0].mid_to_track_id_size(), 1);

    // Answering the resent offer releases the queued ICE restart, which makes two offers on the
    // new record.
    answerOffers(bob);
    offers = offersOf(*record);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1].sdp(), "v=0 fake offer, ICE restarted");
}

// A table of four ways to lose a participant and the window each one starts. Each case joins a
// fresh bob and checks that removal happens exactly at the end of the window, not a millisecond
// before.
TEST_F(ResumeTest, ParticipantLeavesForGoodWhenItsDepartureWindowEnds) {
    struct Case {
        const char* name;
        std::function<void(Room&, Member&)> lose;
        std::chrono::milliseconds window;
    };
    // Losing the socket and a server-side close use the 20 s signal-loss window. A server-side
    // RESUME leave and a silent transport use the 5 s window and must first send a RESUME leave
    // with can_reconnect set.
    const std::vector<Case> cases = {
        {"socket closed", [](Room&, Member& m) { m.channel->close(SignalCloseReason::goingAway); },
         DepartureTiming{}.afterSignalLoss},
        {"closed by the server",
         [](Room& r, Member&) { r.disconnectParticipant("bob", std::nullopt); },
         DepartureTiming{}.afterSignalLoss},
        {"told to resume",
         [](Room& r, Member&) { r.disconnectParticipant("bob", livekit::LeaveRequest::RESUME); },
         DepartureTiming{}.afterLeaveResume},
        {"its transport went silent (ICE-lite)",
         [](Room&, Member& m) { emit m.publisher->silent(); }, DepartureTiming{}.afterLeaveResume},
    };
    EXPECT_EQ(DepartureTiming{}.afterSignalLoss, 20s);
    EXPECT_EQ(DepartureTiming{}.afterLeaveResume, 5s);
    const Member alice = join("alice");
    // The same alice observes every case. Each bob leaves for good, so the next iteration starts
    // with only alice in the room, and the fixture's join counter gives each new bob a fresh sid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member bob = join("bob");
        bob.subscriber->connectNow();
        const auto lostAt = now;
        c.lose(room, bob);
        settle();
        // Every case ends with bob's socket closed, the server-side ones included.
        ASSERT_TRUE(bob.signal->closedWith);
        if (c.window == DepartureTiming{}.afterLeaveResume) {
            const auto responses = bob.signal->responses();
            ASSERT_FALSE(responses.empty());
            ASSERT_TRUE(responses.back().has_leave());
            EXPECT_EQ(responses.back().leave().action(), livekit::LeaveRequest::RESUME);
            EXPECT_TRUE(responses.back().leave().can_reconnect());
        }
        // One millisecond before lostAt + window nothing is removed, and exactly at it bob is
        // removed with CONNECTION_TIMEOUT. For example, when the socket closes, bob is still there
        // at 20 s minus 1 ms and gone at 20 s.
        now = lostAt + c.window - 1ms;
        EXPECT_EQ(room.removeDeparted(), 0u);
        EXPECT_FALSE(sawDeparture(alice, "bob", bob.sid));
        now = lostAt + c.window;
        EXPECT_EQ(room.removeDeparted(), 1u);
        ASSERT_TRUE(sawDeparture(alice, "bob", bob.sid));
        EXPECT_EQ(alice.updatesAbout("bob").back().disconnect_reason(),
                  livekit::CONNECTION_TIMEOUT);
        EXPECT_EQ(room.participantCount(), 1u);
        // Once bob has been removed, his sid can no longer be resumed.
        EXPECT_FALSE(resume(bob, "bob", bob.sid)) << "too late";
    }
}

// Bob never connected his subscriber transport, so closing his socket removes him at once, with no
// window and no chance to resume.
TEST_F(ResumeTest, ParticipantThatNeverConnectedLeavesWithItsSocket) {
    const Member alice = join("alice");
    Member bob = join("bob");
    bob.channel->close(SignalCloseReason::goingAway);
    settle();
    EXPECT_EQ(room.participantCount(), 1u);
    EXPECT_TRUE(sawDeparture(alice, "bob", bob.sid));
    EXPECT_FALSE(resume(bob, "bob", bob.sid));
}

TEST_F(ResumeTest, SyncStateRestoresChosenSubscriptions) {
    // With auto-subscribe off, bob receives nothing until he names the track in a sync_state
    // subscription; that request alone must create the forward.
    autoSubscribe = false;
    Member alice = join("alice");
    Member bob = join("bob");
    alice.subscriber->connectNow();
    bob.subscriber->connectNow();
    const std::string track = publishScreen(alice);
    EXPECT_TRUE(bob.subscriber->forwarded.empty());
    livekit::SignalRequest sync;
    sync.mutable_sync_state()->mutable_subscription()->set_subscribe(true);
    sync.mutable_sync_state()->mutable_subscription()->add_track_sids(track);
    send(bob.channel, sync);
    ASSERT_EQ(bob.subscriber->forwarded.size(), 1u);
    EXPECT_EQ(bob.subscriber->forwarded[0].trackSid.toStdString(), track);
}

}  // namespace
}  // namespace quorva::devstack
