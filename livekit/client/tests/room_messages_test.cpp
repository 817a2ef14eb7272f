/*
 * Checks the room's message readers on their own: RemoteRoster against a join response and one
 * participant update, pingTiming's defaults and limits, parseCandidateInit's type checks, and how
 * routeDataPacket splits user data from byte streams. The roster cases form a table run through
 * RosterTest. Each case builds a JoinResponse whose own participant is PA_me/me, then compares the
 * reported changes and the final order of identities. The helpers participant() and gone() build
 * ParticipantInfo messages, so each case fits on a few lines.
 */
#include "client/room_messages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <climits>

namespace quorva::livekit::detail {
namespace {

namespace proto = ::livekit;
using Kind = RemoteRoster::Change::Kind;

// Builds a ParticipantInfo with the fields the roster reads. joinedAtMs defaults to 0 and state to
// ACTIVE, so an update entry needs only its sid, identity and version.
proto::ParticipantInfo participant(
    const std::string& sid, const std::string& identity, std::uint32_t version,
    std::int64_t joinedAtMs = 0,
    proto::ParticipantInfo::State state = proto::ParticipantInfo::ACTIVE) {
    proto::ParticipantInfo p;
    p.set_sid(sid);
    p.set_identity(identity);
    p.set_version(version);
    p.set_joined_at_ms(joinedAtMs);
    p.set_state(state);
    return p;
}

// A departure entry: the same sid and identity marked DISCONNECTED. Its version is weighed against
// the one the roster already knows, as the older-version case shows.
proto::ParticipantInfo gone(const std::string& sid, const std::string& identity,
                            std::uint32_t version) {
    return participant(sid, identity, version, 0, proto::ParticipantInfo::DISCONNECTED);
}

// One table row. what names the case; others seed the join response; update is applied once after
// the join; changes is the expected (kind, identity) sequence in order; identities is the roster's
// expected order at the end.
struct RosterCase {
    const char* what;
    std::vector<proto::ParticipantInfo> others;  // in the join response
    std::vector<proto::ParticipantInfo> update;  // one update after the join
    std::vector<std::pair<Kind, QString>> changes;
    QStringList identities;
};

class RosterTest : public ::testing::TestWithParam<RosterCase> {};

TEST_P(RosterTest, FollowsJoinAndUpdates) {
    const RosterCase& c = GetParam();
    proto::JoinResponse join;
    *join.mutable_participant() = participant("PA_me", "me", 1);
    // The local participant is set apart from others, so a row that also lists PA_me among others
    // checks that it is left out.
    for (const auto& other : c.others) {
        *join.add_other_participants() = other;
    }
    proto::ParticipantUpdate update;
    for (const auto& p : c.update) {
        *update.add_participants() = p;
    }
    RemoteRoster roster;
    // The roster starts from the join response, and apply then reports only what differs from it.
    roster.reset(join);
    std::vector<std::pair<Kind, QString>> changes;
    // apply gets the local sid and identity so that entries about this participant are skipped.
    // The last row shows this holds even under a different sid.
    for (const auto& change : roster.apply(update, QStringLiteral("PA_me"), QStringLiteral("me"))) {
        changes.emplace_back(change.kind, change.identity);
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(roster.identities(), c.identities);
}

// name() follows the info that arrived last for an identity, even when it comes under a new sid.
// An identity the roster does not know gives an empty string.
TEST(RosterNames, FollowTheLatestInfo) {
    proto::JoinResponse join;
    *join.mutable_participant() = participant("PA_me", "me", 1);
    proto::ParticipantInfo ann = participant("PA_a", "agent-x", 1, 1000);
    ann.set_name("Ann");
    *join.add_other_participants() = ann;
    RemoteRoster roster;
    roster.reset(join);
    EXPECT_EQ(roster.name("agent-x"), "Ann");
    EXPECT_EQ(roster.name("nobody"), "");
    proto::ParticipantUpdate update;
    // Same identity under a new sid: the entry is replaced, so its name is replaced too.
    proto::ParticipantInfo other = participant("PA_b", "agent-x", 1);
    other.set_name("Mallory");
    *update.add_participants() = other;
    roster.apply(update, "PA_me", "me");
    EXPECT_EQ(roster.name("agent-x"), "Mallory");
}

// The name generator uses the row index, because the what text contains spaces that gtest does not
// allow in test names. Worked row 0: the join lists b at 2000 ms and a at 1000 ms, so identities()
// yields a then b. x is left out because it is disconnected, and me because it is this
// participant.
INSTANTIATE_TEST_SUITE_P(
    Cases, RosterTest,
    ::testing::Values(
        RosterCase{"join order by joined_at_ms; disconnected and self left out",
                   {participant("PA_b", "b", 1, 2000), participant("PA_a", "a", 1, 1000),
                    gone("PA_x", "x", 2), participant("PA_me", "me", 1, 500)},
                   {},
                   {},
                   {"a", "b"}},
        RosterCase{"a join response naming one identity twice keeps one entry",
                   {participant("PA_a1", "a", 1, 1000), participant("PA_a2", "a", 1, 2000)},
                   {},
                   {},
                   {"a"}},
        RosterCase{"new participants join at the end, in the update's order",
                   {participant("PA_a", "a", 1, 1000)},
                   {participant("PA_c", "c", 1), participant("PA_b", "b", 1)},
                   {{Kind::joined, "c"}, {Kind::joined, "b"}},
                   {"a", "c", "b"}},
        RosterCase{"a departure is reported once; an unknown one not at all",
                   {participant("PA_a", "a", 1, 1000), participant("PA_b", "b", 1, 2000)},
                   {gone("PA_a", "a", 2), gone("PA_a", "a", 3), gone("PA_z", "z", 1)},
                   {{Kind::left, "a"}},
                   {"b"}},
        RosterCase{"an older version than the known one is ignored",
                   {participant("PA_a", "a", 5, 1000)},
                   {gone("PA_a", "a", 4)},
                   {},
                   {"a"}},
        RosterCase{"the same identity under a new sid has left and joined again",
                   {participant("PA_a", "a", 1, 1000), participant("PA_b", "b", 1, 2000)},
                   {participant("PA_a2", "a", 1)},
                   {{Kind::left, "a"}, {Kind::joined, "a"}},
                   {"b", "a"}},
        RosterCase{"the old sid's late departure no longer counts",
                   {participant("PA_a", "a", 1, 1000), participant("PA_b", "b", 1, 2000)},
                   {participant("PA_a2", "a", 1), gone("PA_a", "a", 2), gone("PA_a2", "a", 2)},
                   {{Kind::left, "a"}, {Kind::joined, "a"}, {Kind::left, "a"}},
                   {"b"}},
        RosterCase{"entries about this participant are skipped",
                   {},
                   {participant("PA_me", "me", 2), participant("PA_other", "me", 1)},
                   {},
                   {}}),
    [](const auto& param) { return std::to_string(param.index); });

// pingTiming turns the join response's seconds into milliseconds. A zero or negative value falls
// back to 5 s for the interval and 15 s for the timeout, and results are clamped to INT_MAX ms.
// For example, 2 gives 2000 ms, while 3,000,000 s (3e9 ms) is above INT_MAX ms and comes out as
// INT_MAX.
TEST(PingTimingTest, DefaultsAndTimerLimit) {
    struct Case {
        std::int32_t interval, timeout;
        std::chrono::milliseconds expectInterval, expectTimeout;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {5, 15, milliseconds(5'000), milliseconds(15'000)},
        {0, 0, milliseconds(5'000), milliseconds(15'000)},
        {-3, -1, milliseconds(5'000), milliseconds(15'000)},
        {2, 6, milliseconds(2'000), milliseconds(6'000)},
        // Beyond what a QTimer counts (an int of milliseconds): the longest it can.
        {INT32_MAX, 3'000'000, milliseconds(INT_MAX), milliseconds(INT_MAX)},
    };
    // Each row's input is streamed into the failure message, so a failing row can be identified.
    for (const Case& c : cases) {
        proto::JoinResponse join;
        join.set_ping_interval(c.interval);
        join.set_ping_timeout(c.timeout);
        const PingTiming timing = pingTiming(join);
        EXPECT_EQ(timing.interval, c.expectInterval) << c.interval;
        EXPECT_EQ(timing.timeout, c.expectTimeout) << c.timeout;
    }
}

// parseCandidateInit returns nothing only when the text is not a JSON object. Inside an object, a
// field of the wrong type is left at its default ("" or 0) rather than failing the parse. The same
// holds for an sdpMLineIndex that is negative, fractional or as large as 4096.
TEST(CandidateInitTest, ReadsOnlyWellTypedFields) {
    struct Case {
        const char* json;
        bool read;
        const char* candidate;
        const char* mid;
        int index;
    };
    const Case cases[] = {
        {R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":1})",
         true, "candidate:1 1 udp 1 10.0.0.1 5000 typ host", "0", 1},
        {R"({"candidate":7,"sdpMid":["0"],"sdpMLineIndex":"1"})", true, "", "", 0},
        {R"({"sdpMLineIndex":-1})", true, "", "", 0},
        {R"({"sdpMLineIndex":1.5})", true, "", "", 0},
        {R"({"sdpMLineIndex":4096})", true, "", "", 0},
        {R"(["candidate"])", false, "", "", 0},
        {R"({"candidate":)", false, "", "", 0},
        {"", false, "", "", 0},
    };
    // ASSERT stops the test at the first row whose success differs, before any field is read.
    for (const Case& c : cases) {
        const auto candidate = parseCandidateInit(c.json);
        ASSERT_EQ(candidate.has_value(), c.read) << c.json;
        if (candidate) {
            EXPECT_EQ(candidate->candidate, QString::fromUtf8(c.candidate)) << c.json;
            EXPECT_EQ(candidate->sdpMid, QString::fromUtf8(c.mid)) << c.json;
            EXPECT_EQ(candidate->sdpMLineIndex, c.index) << c.json;
        }
    }
}

// Serialises a packet as it arrives on a data channel, in the QByteArray form that routeDataPacket
// takes.
QByteArray bytes(const proto::DataPacket& packet) {
    return QByteArray::fromStdString(packet.SerializeAsString());
}

// routeDataPacket parses the bytes as a DataPacket. User packets go to the callback and stream
// headers go to the IncomingStreams handler for their topic. Bytes that do not parse reach
// neither.
TEST(RouteDataPacketTest, UserPacketsAndStreamsGoTheirWays) {
    static int argc = 1;
    static char name[] = "room_messages_test";
    static char* argv[] = {name, nullptr};
    // One QCoreApplication for the process, created the first time this test runs; it is static
    // because Qt allows only one instance.
    static QCoreApplication app(argc, argv);

    IncomingStreams streams;
    std::vector<std::pair<QString, QString>> streamsSeen;  // topic, sender
    streams.registerHandler(QStringLiteral("qs.file"),
                            [&](std::unique_ptr<ByteStreamReader> reader, QString sender) {
                                streamsSeen.emplace_back(reader->info().topic, sender);
                            });
    std::vector<UserData> users;
    const auto onUser = [&](UserData data) { users.push_back(std::move(data)); };

    proto::DataPacket user;
    user.set_participant_identity("alice");
    // The outer packet's identity takes precedence over the one inside the user message, as the
    // check on users[0] expects.
    user.mutable_user()->set_participant_identity("mallory");
    user.mutable_user()->set_payload("hi");
    user.mutable_user()->set_topic("qs.control");
    routeDataPacket(bytes(user), streams, onUser);
    // Older senders name themselves only inside the user packet.
    proto::DataPacket legacy;
    // With no outer identity, the sender is taken from the user message instead.
    legacy.mutable_user()->set_participant_identity("bob");
    legacy.mutable_user()->set_payload("yo");
    routeDataPacket(bytes(legacy), streams, onUser);
    // These bytes do not parse as a DataPacket; the size checks below confirm that neither
    // callback saw them.
    routeDataPacket(QByteArray("\xff\xff\xff", 3), streams, onUser);

    proto::DataPacket header;
    header.set_participant_identity("carol");
    header.mutable_stream_header()->set_stream_id("s");
    header.mutable_stream_header()->set_topic("qs.file");
    // A header on the registered topic hands a reader to the handler together with the outer
    // sender identity.
    routeDataPacket(bytes(header), streams, onUser);

    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].payload, "hi");
    EXPECT_EQ(users[0].topic, "qs.control");
    EXPECT_EQ(users[0].senderIdentity, "alice");
    EXPECT_EQ(users[1].senderIdentity, "bob");
    ASSERT_EQ(streamsSeen.size(), 1u);
    EXPECT_EQ(streamsSeen[0], std::make_pair(QStringLiteral("qs.file"), QStringLiteral("carol")));
    // Ends the stream opened above before streams is destroyed.
    streams.failAll(QStringLiteral("done"));
}

}  // namespace
}  // namespace quorva::livekit::detail
