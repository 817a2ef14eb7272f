/*
 * Unit tests of the room against fake sockets and fake transports, covering joins and the join
 * response, participant updates, bad frames, ping time-outs, data forwarding with permissions and
 * back-pressure, duplicate identities, closing, signalling routing, refusals and room capacity.
 * Each test joins members through RoomTest and feeds serialized requests into their fake sockets
 * or data into their fake publishers. It then reads what the room sent back from each member's
 * signal record and fake subscriber. Time-based removals are driven by moving the fixture's clock
 * and calling the room's sweep methods directly, so no test waits on a real timer. settle() runs
 * wherever the room's work is posted as Qt events and must finish before the checks.
 */
#include "tests/room_fixture.h"

#include <nlohmann/json.hpp>

#include <tuple>

namespace quorva::devstack {
namespace {

using test::frameOf;
using test::Member;
using test::RoomTest;

// Bob joins with publishing turned off, which checks that the claim reaches the join response
// while subscribing and data publishing stay allowed.
TEST_F(RoomTest, JoinResponseCarriesWhatTheSdksRelyOn) {
    const Member alice = join("alice");
    const Member bob = join("bob", [](AccessClaims& c) { c.video.canPublish = false; });

    const auto responses = bob.signal->responses();
    ASSERT_GE(responses.size(), 2u);
    // The join response must come first and the subscriber offer right after it. Bob's view lists
    // alice as the only other participant.
    ASSERT_TRUE(responses[0].has_join()) << "the first message must be the join response";
    const livekit::JoinResponse& joinResponse = responses[0].join();
    EXPECT_EQ(joinResponse.room().name(), "r1");
    EXPECT_EQ(joinResponse.participant().sid(), bob.sid);
    EXPECT_EQ(joinResponse.participant().identity(), "bob");
    EXPECT_EQ(joinResponse.participant().name(), "bob name");
    EXPECT_EQ(joinResponse.participant().state(), livekit::ParticipantInfo::JOINED);
    EXPECT_FALSE(joinResponse.participant().permission().can_publish());
    EXPECT_TRUE(joinResponse.participant().permission().can_subscribe());
    EXPECT_TRUE(joinResponse.participant().permission().can_publish_data());
    // Protocol 2 is the value join puts in ClientDetails for every member.
    EXPECT_EQ(joinResponse.participant().client_protocol(), 2);
    ASSERT_EQ(joinResponse.other_participants_size(), 1);
    EXPECT_EQ(joinResponse.other_participants(0).identity(), "alice");
    EXPECT_TRUE(joinResponse.subscriber_primary());
    // Only the relations are checked here: the ping interval is positive and the timeout is longer
    // than it.
    EXPECT_GT(joinResponse.ping_interval(), 0);
    EXPECT_GT(joinResponse.ping_timeout(), joinResponse.ping_interval());
    EXPECT_EQ(joinResponse.server_info().version(), "1.9.0");
    EXPECT_EQ(joinResponse.server_info().protocol(), 17);
    EXPECT_EQ(joinResponse.client_configuration().resume_connection(), livekit::ENABLED);
    EXPECT_TRUE(responses[1].has_offer()) << "the subscriber offer follows at once";
    EXPECT_EQ(responses[1].offer().type(), "offer");
    (void)alice;
}

// Connecting bob's subscriber makes him ACTIVE, and then he sends a client leave. Alice's updates
// about bob must be exactly JOINED, ACTIVE and DISCONNECTED, with strictly rising versions.
TEST_F(RoomTest, OthersSeeJoinsActivationAndLeavesWithGrowingVersions) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    bob.subscriber->connectNow();

    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    bob.channel->receive(frameOf(leave));
    settle();

    const auto updates = alice.updatesAbout("bob");
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].state(), livekit::ParticipantInfo::JOINED);
    EXPECT_EQ(updates[1].state(), livekit::ParticipantInfo::ACTIVE);
    EXPECT_EQ(updates[2].state(), livekit::ParticipantInfo::DISCONNECTED);
    EXPECT_EQ(updates[2].disconnect_reason(), livekit::CLIENT_INITIATED);
    EXPECT_LT(updates[0].version(), updates[1].version());
    EXPECT_LT(updates[1].version(), updates[2].version());
    EXPECT_EQ(room.participantCount(), 1u);
    // Alice never receives an update about herself.
    EXPECT_TRUE(alice.updatesAbout("alice").empty()) << "no echo of one's own join";
}

// Bob's frame is malformed. The room closes only him, with protocolError, and tells alice he
// disconnected; the ping below shows alice's socket still works.
TEST_F(RoomTest, MalformedFrameClosesOnlyThatParticipant) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    bob.channel->receive(QByteArray("\x0a\xff\xff\xff\xff\x0f", 6));
    settle();

    EXPECT_EQ(bob.signal->closedWith, SignalCloseReason::protocolError);
    EXPECT_FALSE(alice.signal->closedWith);
    ASSERT_FALSE(alice.updatesAbout("bob").empty());
    EXPECT_EQ(alice.updatesAbout("bob").back().state(), livekit::ParticipantInfo::DISCONNECTED);

    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(1234);
    alice.channel->receive(frameOf(ping));
    // The pong echoes the client's ping timestamp and adds a positive server timestamp.
    const auto last = alice.signal->responses().back();
    ASSERT_TRUE(last.has_pong_resp());
    EXPECT_EQ(last.pong_resp().last_ping_timestamp(), 1234);
    EXPECT_GT(last.pong_resp().timestamp(), 0);
}

// dropSilent closes a participant once the time since its last signal reaches pingTimeout. One
// second short of it bob stays; at exactly the timeout he is dropped with goingAway, and alice
// hears SIGNAL_CLOSE.
TEST_F(RoomTest, SilentParticipantIsRemovedAfterThePingTimeout) {
    using namespace std::chrono_literals;
    const Member alice = join("alice");
    const Member bob = join("bob");
    // Alice pings; Bob says nothing after joining.
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(1);
    now += timing.pingTimeout - 1s;
    alice.channel->receive(frameOf(ping));
    EXPECT_EQ(room.dropSilent(), 0u);
    EXPECT_FALSE(bob.signal->closedWith);

    now += 1s;
    EXPECT_EQ(room.dropSilent(), 1u);
    settle();
    EXPECT_EQ(bob.signal->closedWith, SignalCloseReason::goingAway);
    // Alice outlives several of her time-outs while she pings.
    for (int round = 0; round < 4; ++round) {
        now += timing.pingTimeout - 1s;
        alice.channel->receive(frameOf(ping));
        EXPECT_EQ(room.dropSilent(), 0u);
    }
    EXPECT_FALSE(alice.signal->closedWith);
    EXPECT_EQ(room.participantCount(), 1u);
    ASSERT_FALSE(alice.updatesAbout("bob").empty());
    EXPECT_EQ(alice.updatesAbout("bob").back().state(), livekit::ParticipantInfo::DISCONNECTED);
    EXPECT_EQ(alice.updatesAbout("bob").back().disconnect_reason(), livekit::SIGNAL_CLOSE);

    now += timing.pingTimeout;
    EXPECT_EQ(room.dropSilent(), 1u);
    EXPECT_EQ(alice.signal->closedWith, SignalCloseReason::goingAway);
}

// mute's claims deny data publishing. Alice sends one packet addressed to bob and one to everyone,
// and mute sends one to everyone.
TEST_F(RoomTest, ForwardsDataOnlyToItsDestinations) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    const Member carol = join("carol");
    const Member mute = join("mute", [](AccessClaims& c) { c.video.canPublishData = false; });

    livekit::DataPacket toBob;
    toBob.mutable_user()->set_payload("for bob");
    toBob.add_destination_identities("bob");
    alice.publisher->receiveData(DataChannelKind::reliable,
                                 QByteArray::fromStdString(toBob.SerializeAsString()));
    livekit::DataPacket toAll;
    toAll.mutable_user()->set_payload("for all");
    alice.publisher->receiveData(DataChannelKind::lossy,
                                 QByteArray::fromStdString(toAll.SerializeAsString()));
    mute.publisher->receiveData(DataChannelKind::reliable,
                                QByteArray::fromStdString(toAll.SerializeAsString()));

    // Bob gets both of alice's packets, the second on the lossy channel as it was sent, and carol
    // gets only the broadcast. Mute's own packet reaches no one, though mute still receives
    // alice's broadcast.
    ASSERT_EQ(bob.subscriber->sentData.size(), 2u);
    EXPECT_EQ(bob.subscriber->sentData[1].first, DataChannelKind::lossy);
    ASSERT_EQ(carol.subscriber->sentData.size(), 1u);
    EXPECT_TRUE(alice.subscriber->sentData.empty()) << "never back to the sender";
    livekit::DataPacket received;
    // The packet the receiver gets carries the sender's identity and sid, which the sender never
    // set.
    ASSERT_TRUE(received.ParseFromString(carol.subscriber->sentData[0].second.toStdString()));
    EXPECT_EQ(received.user().payload(), "for all");
    EXPECT_EQ(received.participant_identity(), "alice");
    EXPECT_EQ(received.participant_sid(), alice.sid);
    EXPECT_EQ(mute.subscriber->sentData.size(), 1u) << "mute may receive, not send";
}

// A second join as bob evicts the first with a DUPLICATE_IDENTITY leave. Alice sees the old sid
// disconnect before the new bob's JOINED, in that order.
TEST_F(RoomTest, SameIdentityReplacesTheOldConnection) {
    const Member alice = join("alice");
    const Member first = join("bob");
    const Member second = join("bob");
    settle();

    ASSERT_TRUE(first.signal->closedWith);
    const auto firstResponses = first.signal->responses();
    ASSERT_TRUE(firstResponses.back().has_leave());
    EXPECT_EQ(firstResponses.back().leave().reason(), livekit::DUPLICATE_IDENTITY);
    EXPECT_FALSE(second.signal->closedWith);
    EXPECT_EQ(room.participantCount(), 2u);

    const auto updates = alice.updatesAbout("bob");
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[1].state(), livekit::ParticipantInfo::DISCONNECTED);
    EXPECT_EQ(updates[1].sid(), first.sid);
    EXPECT_EQ(updates[2].state(), livekit::ParticipantInfo::JOINED);
    (void)second;
}

// close sends every member a ROOM_DELETED leave, closes their sockets, and emits emptied once no
// one is left.
TEST_F(RoomTest, CloseSendsEveryoneAwayAndEmptiesTheRoom) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    settle();
    bool emptied = false;
    QObject::connect(&room, &Room::emptied, [&emptied] { emptied = true; });

    room.close();
    settle();

    for (const Member* member : {&alice, &bob}) {
        ASSERT_TRUE(member->signal->closedWith);
        const auto responses = member->signal->responses();
        ASSERT_TRUE(responses.back().has_leave());
        EXPECT_EQ(responses.back().leave().reason(), livekit::ROOM_DELETED);
    }
    EXPECT_EQ(room.participantCount(), 0u);
    EXPECT_TRUE(emptied);
}

TEST_F(RoomTest, RoutesSignallingToTheRightPeerConnection) {
    const Member alice = join("alice");

    // A publisher offer is answered on the same socket, and the answer echoes the offer's id.
    livekit::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp("v=0");
    offer.mutable_offer()->set_id(7);
    alice.channel->receive(frameOf(offer));
    const auto answer = alice.signal->responses().back();
    ASSERT_TRUE(answer.has_answer());
    EXPECT_EQ(answer.answer().id(), 7u) << "the answer echoes the offer id";
    EXPECT_EQ(answer.answer().type(), "answer");

    // Each trickle carries a target and a JSON candidate init, and the candidate goes to the
    // transport that target names.
    const auto trickle = [&alice](livekit::SignalTarget target, const std::string& json) {
        livekit::SignalRequest request;
        request.mutable_trickle()->set_target(target);
        request.mutable_trickle()->set_candidateinit(json);
        alice.channel->receive(frameOf(request));
    };
    trickle(
        livekit::PUBLISHER,
        R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
    trickle(
        livekit::SUBSCRIBER,
        R"({"candidate":"candidate:2 1 udp 1 10.0.0.1 5001 typ host","sdpMid":"1","sdpMLineIndex":1})");
    // All three of these must be dropped without closing the socket: an empty candidate string,
    // text that is not JSON, and a candidate that is not a string. Each transport therefore ends
    // up with only its one valid candidate.
    trickle(livekit::SUBSCRIBER, R"({"candidate":"","sdpMid":"0","sdpMLineIndex":0})");
    trickle(livekit::SUBSCRIBER, R"(not json)");
    trickle(livekit::SUBSCRIBER, R"({"candidate":5})");

    ASSERT_EQ(alice.publisher->remoteCandidates.size(), 1u);
    ASSERT_EQ(alice.subscriber->remoteCandidates.size(), 1u);
    EXPECT_EQ(alice.subscriber->remoteCandidates[0].sdpMLineIndex, 1);
    EXPECT_EQ(alice.subscriber->remoteCandidates[0].sdpMid, QStringLiteral("1"));
    EXPECT_FALSE(alice.signal->closedWith) << "bad candidates are ignored, not fatal";

    // A local candidate from the subscriber transport goes out as a SUBSCRIBER trickle whose JSON
    // carries the candidate, sdpMid and sdpMLineIndex.
    emit alice.subscriber->localCandidate(IceCandidate{
        QStringLiteral("candidate:9 1 udp 1 10.0.0.2 6000 typ host"), QStringLiteral("0"), 0});
    const auto sent = alice.signal->responses().back();
    ASSERT_TRUE(sent.has_trickle());
    EXPECT_EQ(sent.trickle().target(), livekit::SUBSCRIBER);
    const auto json = nlohmann::json::parse(sent.trickle().candidateinit());
    EXPECT_EQ(json["candidate"], "candidate:9 1 udp 1 10.0.0.2 6000 typ host");
    EXPECT_EQ(json["sdpMid"], "0");
    EXPECT_EQ(json["sdpMLineIndex"], 0);
}

// A refusal names the request by cid and source but stays small. The 100 000-byte track name is
// not echoed, and the whole sent frame stays under 200 bytes.
TEST_F(RoomTest, RefusalsNameTheRequestWithoutEchoingIt) {
    const Member viewer = join("viewer", [](AccessClaims& c) { c.video.canPublish = false; });
    const auto lastRefusal = [&viewer] {
        const auto responses = viewer.signal->responses();
        EXPECT_TRUE(responses.back().has_request_response());
        return std::pair(responses.back(), viewer.signal->sent.back().size());
    };
    livekit::SignalRequest addTrack;
    addTrack.mutable_add_track()->set_cid("local-track-1");
    addTrack.mutable_add_track()->set_name(std::string(100'000, 'n'));
    addTrack.mutable_add_track()->set_type(livekit::VIDEO);
    addTrack.mutable_add_track()->set_source(livekit::SCREEN_SHARE);
    viewer.channel->receive(frameOf(addTrack));
    auto [refusal, bytes] = lastRefusal();
    EXPECT_EQ(refusal.request_response().reason(), livekit::RequestResponse::NOT_ALLOWED);
    EXPECT_EQ(refusal.request_response().add_track().cid(), "local-track-1");
    EXPECT_EQ(refusal.request_response().add_track().source(), livekit::SCREEN_SHARE);
    EXPECT_LT(bytes, 200);

    // When the cid itself is oversized, the refusal leaves the cid empty instead of copying it.
    addTrack.mutable_add_track()->set_cid(std::string(100'000, 'c'));
    viewer.channel->receive(frameOf(addTrack));
    std::tie(refusal, bytes) = lastRefusal();
    EXPECT_TRUE(refusal.request_response().add_track().cid().empty());
    EXPECT_LT(bytes, 200);

    // Muting an unknown sid is refused with NOT_FOUND, again without echoing the 100 000-byte sid.
    livekit::SignalRequest mute;
    mute.mutable_mute()->set_sid(std::string(100'000, 's'));
    mute.mutable_mute()->set_muted(true);
    viewer.channel->receive(frameOf(mute));
    std::tie(refusal, bytes) = lastRefusal();
    EXPECT_EQ(refusal.request_response().reason(), livekit::RequestResponse::NOT_FOUND);
    EXPECT_LT(bytes, 200);
}

// With no back-pressure marks, a receiver may hold up to 16 MiB of unsent data. Exactly 16 MiB
// keeps bob; one byte more disconnects him with a MEDIA_FAILURE leave, while carol still gets both
// packets.
TEST_F(RoomTest, AReceiverThatLeavesTooMuchDataUnsentIsDisconnected) {
    const Member alice = join("alice");
    const Member bob = join("bob");
    const Member carol = join("carol");
    livekit::DataPacket packet;
    packet.mutable_user()->set_payload("hello");
    const QByteArray bytes = QByteArray::fromStdString(packet.SerializeAsString());

    bob.subscriber->unsentBytes = 16 * 1024 * 1024;  // at the limit, not over it
    alice.publisher->receiveData(DataChannelKind::reliable, bytes);
    EXPECT_FALSE(bob.signal->closedWith);
    bob.subscriber->unsentBytes = 16 * 1024 * 1024 + 1;
    alice.publisher->receiveData(DataChannelKind::reliable, bytes);
    ASSERT_TRUE(bob.signal->closedWith);
    ASSERT_TRUE(bob.signal->responses().back().has_leave());
    EXPECT_EQ(bob.signal->responses().back().leave().reason(), livekit::MEDIA_FAILURE);
    settle();
    // Bob's removal takes effect after settle, which leaves alice and carol.
    EXPECT_EQ(room.participantCount(), 2u);
    EXPECT_FALSE(carol.signal->closedWith);
    EXPECT_EQ(carol.subscriber->sentData.size(), 2u);
}

// With marks of 1000 and 400, a sender pauses when any receiver goes over the high mark. It
// resumes only when every receiver holding it has drained to the low mark or left.
TEST_F(RoomTest, ABackloggedReceiverPausesTheSenderUntilEveryHolderDrainedOrLeft) {
    const HeldBackTrio trio = joinHeldBackTrio();
    const auto& [alice, bob, carol, packet] = trio;

    // At exactly 1000 nothing pauses. At 1001 alice's reading pauses, and bob's subscriber is
    // given the low mark of 400 to drain to.
    bob.subscriber->unsentBytes = 1000;  // at the high mark, not over it
    trio.aliceSends();
    EXPECT_FALSE(alice.publisher->readingPaused);
    bob.subscriber->unsentBytes = 1001;
    trio.aliceSends();
    EXPECT_TRUE(alice.publisher->readingPaused);
    EXPECT_EQ(bob.subscriber->unsentLowMark, 400);

    // What was read before the pause still reaches everyone; carol falls behind too.
    carol.subscriber->unsentBytes = 5000;
    trio.aliceSends();
    EXPECT_EQ(bob.dataSent().size(), 3u);
    EXPECT_EQ(carol.dataSent().size(), 3u);
    // Data for receivers that keep up is read as before: the pause is alice's alone.
    livekit::DataPacket toAlice = packet;
    toAlice.add_destination_identities("alice");
    bob.publisher->receiveData(DataChannelKind::reliable,
                               QByteArray::fromStdString(toAlice.SerializeAsString()));
    EXPECT_FALSE(bob.publisher->readingPaused);
    EXPECT_EQ(alice.dataSent().size(), 1u);

    // Bob drains to the low mark, but carol is still at 5000, so alice stays paused until carol
    // leaves.
    bob.subscriber->drainTo(400);
    EXPECT_TRUE(alice.publisher->readingPaused) << "carol still holds alice back";
    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    carol.channel->receive(frameOf(leave));
    settle();
    EXPECT_FALSE(alice.publisher->readingPaused) << "the last holder left";

    // A paused sender that leaves is forgotten; its holder draining later is harmless.
    bob.subscriber->unsentBytes = 2000;
    trio.aliceSends();
    ASSERT_TRUE(alice.publisher->readingPaused);
    alice.channel->receive(frameOf(leave));
    settle();
    bob.subscriber->drainTo(0);
    EXPECT_EQ(room.participantCount(), 1u);
}

// removeStalledReceivers(now, limit) disconnects a receiver that has held a sender paused for at
// least the limit. The first hold ran 29 s and then drained, and the second has run 29 s, so
// nobody is removed. At 30 s into the second hold bob is removed with MEDIA_FAILURE and alice
// resumes.
TEST_F(RoomTest, AReceiverThatHoldsSendersBackTooLongIsDisconnected) {
    using namespace std::chrono_literals;
    const HeldBackTrio trio = joinHeldBackTrio();
    const auto& [alice, bob, carol, packet] = trio;

    // Each hold is timed on its own: draining to the low mark starts the clock over.
    bob.subscriber->unsentBytes = 2000;
    trio.aliceSends();
    now += 29s;
    bob.subscriber->drainTo(400);
    bob.subscriber->unsentBytes = 2000;
    trio.aliceSends();
    now += 29s;
    EXPECT_EQ(room.removeStalledReceivers(now, 30s), 0u);
    ASSERT_TRUE(alice.publisher->readingPaused);

    now += 1s;
    EXPECT_EQ(room.removeStalledReceivers(now, 30s), 1u);
    ASSERT_TRUE(bob.signal->closedWith);
    ASSERT_TRUE(bob.signal->responses().back().has_leave());
    EXPECT_EQ(bob.signal->responses().back().leave().reason(), livekit::MEDIA_FAILURE);
    EXPECT_FALSE(alice.publisher->readingPaused) << "the others go on";
    EXPECT_FALSE(carol.signal->closedWith);
    EXPECT_EQ(room.participantCount(), 2u);

    // A receiver whose only held sender left stalls no one and stays.
    carol.subscriber->unsentBytes = 2000;
    trio.aliceSends();
    ASSERT_TRUE(alice.publisher->readingPaused);
    livekit::SignalRequest leave;
    leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    alice.channel->receive(frameOf(leave));
    settle();
    now += 60s;
    EXPECT_EQ(room.removeStalledReceivers(now, 30s), 0u);
    EXPECT_FALSE(carol.signal->closedWith);
}

// With marks of 0 nothing pauses, and 8 MiB of unsent data is under the 16 MiB limit, so bob
// stays.
TEST_F(RoomTest, WithoutBackPressureAReceiverFallsBehindUntilItsLimit) {
    const Member alice = join("alice");  // marks of 0: back-pressure off
    const Member bob = join("bob");
    livekit::DataPacket packet;
    packet.mutable_user()->set_payload("chunk");
    bob.subscriber->unsentBytes = 8 * 1024 * 1024;
    alice.publisher->receiveData(DataChannelKind::reliable,
                                 QByteArray::fromStdString(packet.SerializeAsString()));
    EXPECT_FALSE(alice.publisher->readingPaused);
    EXPECT_FALSE(bob.signal->closedWith);
}

// removeUnconnected takes the time to judge at and a limit. Both members joined at now, so now +
// 14 s spares stalled and now + 15 s removes it with CONNECTION_TIMEOUT; the connected member
// stays and sees stalled disconnect.
TEST_F(RoomTest, ParticipantsWhoseTransportDoesNotConnectAreRemovedAfterFifteenSeconds) {
    using namespace std::chrono_literals;
    const Member connected = join("connected");
    const Member stalled = join("stalled");
    connected.subscriber->connectNow();

    EXPECT_EQ(room.removeUnconnected(now + 14s, 15s), 0u);
    EXPECT_FALSE(stalled.signal->closedWith);
    EXPECT_EQ(room.removeUnconnected(now + 15s, 15s), 1u);
    ASSERT_TRUE(stalled.signal->closedWith);
    ASSERT_TRUE(stalled.signal->responses().back().has_leave());
    EXPECT_EQ(stalled.signal->responses().back().leave().reason(), livekit::CONNECTION_TIMEOUT);
    EXPECT_FALSE(connected.signal->closedWith);
    EXPECT_EQ(room.participantCount(), 1u);
    EXPECT_EQ(connected.updatesAbout("stalled").back().state(),
              livekit::ParticipantInfo::DISCONNECTED);
}

// isFullFor(identity, max) counts only the participants with other identities. With a, b and c
// present and a max of 3, d finds the room full but b does not, because b would replace itself.
TEST_F(RoomTest, FullIsCountedWithoutTheIdentityANewcomerReplaces) {
    join("a");
    join("b");
    EXPECT_FALSE(room.isFullFor("c", 3));
    join("c");
    EXPECT_TRUE(room.isFullFor("d", 3));
    EXPECT_FALSE(room.isFullFor("b", 3));
}

// A candidate init made of 500 000 nested arrays must be ignored without closing the socket or
// adding a candidate.
TEST_F(RoomTest, DeeplyNestedTrickleIsIgnored) {
    const Member alice = join("alice");
    livekit::SignalRequest trickle;
    trickle.mutable_trickle()->set_target(livekit::PUBLISHER);
    trickle.mutable_trickle()->set_candidateinit(std::string(500'000, '[') +
                                                 std::string(500'000, ']'));
    alice.channel->receive(frameOf(trickle));
    EXPECT_TRUE(alice.publisher->remoteCandidates.empty());
    EXPECT_FALSE(alice.signal->closedWith);
}

}  // namespace
}  // namespace quorva::devstack
