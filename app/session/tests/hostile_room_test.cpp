// A room that others can join: only the first "agent-" participant is the supporter, control
// belongs to the identity that asked and ends with it, input stops the moment consent does,
// and what a flood of packets or streams can make the session do is bounded.
#include "session_fixture.h"

#include "session/control_dispatch.h"
#include "session/file_transfer.h"
#include "session/outbox.h"

#include <QDir>
#include <QTemporaryDir>

#include <map>

using namespace std::chrono_literals;

namespace quorva::test {
namespace {

// ---- who the supporter is ---------------------------------------------------------------

struct IdentityCase {
    const char* name;
    /// "join X", "leave X", "ask X" (a control request from X), "allow", "tap X".
    std::vector<std::string> steps;
    bool grantedAtEnd;
    /// For each "tap": "acted" (input and "ok"), "ignored" (no input, no ack) or the
    /// error of its ack (no input).
    std::vector<std::string> taps;
    int revokedEvents = 0;  ///< "control_revoked" events reported
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.name;
}

class SupporterIdentity : public SessionTest, public ::testing::WithParamInterface<IdentityCase> {};

// Steps run in order against one live session, and each "tap" is classified by two observations:
// whether the desktop received input and what the tap's ack said.
TEST_P(SupporterIdentity, OnlyTheHeldSupporterCounts) {
    const IdentityCase& c = GetParam();
    // The session is live but empty here, so the first identity that joins with the "agent-"
    // prefix is the one the cases treat as supporter.
    startLive();
    std::vector<std::string> taps;
    for (const std::string& step : c.steps) {
        // The verb is the text before the first space. A step with no space, such as "allow",
        // yields npos, so the verb is the whole step and who stays a null QString.
        const auto space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const QString who =
            space == std::string::npos ? QString() : QString::fromStdString(step.substr(space + 1));
        if (verb == "join") {
            room().join(who);
        } else if (verb == "leave") {
            room().leave(who);
        } else if (verb == "ask") {
            deliver("control_request", {{"scope", "app"}}, who);
        } else if (verb == "allow") {
            // "allow" gives consent to whichever request is pending, as the person at the screen
            // would. Whether that request counts depends on who asked.
            completed(session().answerControl(true));
        } else if (verb == "tap") {
            // Input from earlier steps is discarded first, so only what this tap causes is judged.
            takeInput();
            const std::string id = deliver("tap", {{"x", 0.5}, {"y", 0.5}}, who);
            const bool acted = !takeInput().empty();
            const std::string ack = ackOf(id);
            // Examples: input with ack "ok" gives "acted", no input with no ack gives "ignored",
            // and no input with ack "not_granted" gives "not_granted". Any other mix keeps the ack
            // text, so a mismatch shows exactly what happened.
            taps.push_back(acted && ack == "ok"      ? "acted"
                           : !acted && ack == "none" ? "ignored"
                           : acted                   ? "acted but " + ack
                                                     : ack);
        } else {
            // FAIL returns from the test body, so a misspelt step stops the case instead of being
            // skipped silently.
            FAIL() << "unknown step " << step;
        }
    }
    // Either scope counts as granted, so a case cannot pass on one scope while the other lingers.
    EXPECT_EQ(session().grants().app || session().grants().device, c.grantedAtEnd);
    EXPECT_EQ(taps, c.taps);
    // revokedEvents defaults to zero, so cases without a revocation can omit it and still assert
    // that none was reported.
    EXPECT_EQ(world.service->eventTypes().count("control_revoked"), c.revokedEvents);
    // Every reply went to one identity; only the screen's size went to the whole room,
    // before anyone was there.
    for (const auto& [payload, options] : room().published) {
        // A packet passes if it has exactly one destination, or if it has no destination and is
        // the screen message.
        EXPECT_TRUE(
            options.destinationIdentities.size() == 1 ||
            (options.destinationIdentities.isEmpty() && payload.contains("\"t\":\"screen\"")))
            << payload.toStdString();
    }
}

// Trace of SecondAgentBeforeTheGrant: agent-1 joined first, so agent-2's request and the consent
// that follows it grant nothing. Its tap gets neither input nor ack. After agent-1 asks and
// consent is given, agent-1's tap acts and agent-2's still does not. In
// HolderLeavesWhileAnotherAgentStays, agent-2 becomes supporter without a grant, so its tap is
// answered "not_granted" and two revocation events are counted. In OthersNeverCount, viewer-1
// never has the prefix, so nothing it does is answered.
INSTANTIATE_TEST_SUITE_P(
    Rules, SupporterIdentity,
    ::testing::Values(
        IdentityCase{"SecondAgentBeforeTheGrant",
                     {"join agent-1", "join agent-2", "ask agent-2", "allow", "tap agent-2",
                      "ask agent-1", "allow", "tap agent-1", "tap agent-2"},
                     true,
                     {"ignored", "acted", "ignored"}},
        IdentityCase{"SecondAgentAfterTheGrant",
                     {"join agent-1", "ask agent-1", "allow", "join agent-2", "ask agent-2",
                      "tap agent-2", "tap agent-1"},
                     true,
                     {"ignored", "acted"}},
        IdentityCase{"HolderLeavesWhileAnotherAgentStays",
                     {"join agent-1", "join agent-2", "ask agent-1", "allow", "leave agent-1",
                      "tap agent-2"},
                     false,
                     {"not_granted"},
                     2},
        IdentityCase{"NextSupporterMustAskAgain",
                     {"join agent-1", "join agent-2", "ask agent-1", "allow", "leave agent-1",
                      "ask agent-2", "allow", "tap agent-2"},
                     true,
                     {"acted"},
                     2},
        IdentityCase{"SameNameJoinInheritsNothing",
                     {"join agent-1", "ask agent-1", "allow", "leave agent-1", "join agent-1",
                      "tap agent-1"},
                     false,
                     {"not_granted"},
                     2},
        IdentityCase{"HolderLeavesWhileThePersonIsAsked",
                     {"join agent-1", "join agent-2", "ask agent-1", "leave agent-1", "allow",
                      "tap agent-2"},
                     false,
                     {"not_granted"}},
        IdentityCase{"OthersNeverCount",
                     {"join viewer-1", "ask viewer-1", "allow", "join agent-1", "tap viewer-1"},
                     false,
                     {"ignored"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, TheDialogNamesWhoAsksAndClosesWhenItLeaves) {
    startLive();
    // The display name wraps "evil" in U+202E (right-to-left override) and U+202C (pop directional
    // formatting). The expected name below has both removed, so the dialog cannot show reordered
    // text.
    room().join("agent-7f3a", QString::fromUtf8("Ann \u202Eevil\u202C Smith"));
    room().join("agent-2");
    deliver("control_request", {{"scope", "app"}}, "agent-7f3a");
    ASSERT_TRUE(session().controlRequest());
    EXPECT_EQ(session().controlRequesterName(), QString("Ann evil Smith"));
    // The asker leaving withdraws its pending request and clears the name, even though agent-2 is
    // still present.
    room().leave("agent-7f3a");
    EXPECT_FALSE(session().controlRequest());
    EXPECT_FALSE(session().controlRequesterName());
    deliver("control_request", {{"scope", "app"}}, "agent-2");
    EXPECT_EQ(session().controlRequesterName(), QString("agent-2"));  // no name: the identity
}

// agent-2 and viewer-1 are both present, yet the clipboard content may reach only the granted
// supporter.
TEST_F(SessionTest, RepliesGoToTheSupporterAlone) {
    startGranted();
    room().join("agent-2");
    room().join("viewer-1");
    world.clipboard->content = "secret";
    deliver("clipboard_get");
    int replies = 0;
    for (const auto& [payload, options] : room().published) {
        if (payload.contains("secret")) {
            ++replies;
            EXPECT_EQ(options.destinationIdentities, QStringList{"agent-1"});
        }
    }
    // Exactly one packet carries the content, so the reply is neither repeated nor broadcast.
    EXPECT_EQ(replies, 1);
}

TEST_F(SessionTest, TheHolderLeavingSwitchesTheMicrophoneOff) {
    startGranted();
    room().join("agent-2");
    deliver("mic", {{"on", true}});
    ASSERT_TRUE(session().micOn());
    // agent-2 stays in the room, so the microphone goes off because its holder left, not because
    // the room emptied.
    room().leave("agent-1");
    EXPECT_FALSE(session().micOn());
    EXPECT_EQ(session().phase(), Phase::active);  // agent-2 is the supporter now
}

// ---- consent that stops input -----------------------------------------------------------

enum class Stop { revoke, end, holderLeaves };

// A parameter of StopInput and StopTransfer. The name doubles as the instance name, and some tests
// check it to add acks that only a revocation sends.
struct StopCase {
    const char* name;
    Stop how;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

// One list shared by both parameterised suites, so every stop test runs for revoking, ending and
// the holder leaving.
const StopCase stops[] = {
    {"Revoke", Stop::revoke},
    {"End", Stop::end},
    {"HolderLeaves", Stop::holderLeaves},
};

class StopInput : public SessionTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // Each branch ends consent differently. The holderLeaves branch assumes agent-1 holds control,
    // as the granted start leaves it.
    void stop() {
        switch (GetParam().how) {
            case Stop::revoke:
                session().revokeControl();
                break;
            case Stop::end:
                // Only end() is a task, so it is driven to completion here. The other two act
                // synchronously.
                completed(session().end());
                break;
            case Stop::holderLeaves:
                room().leave("agent-1");
                break;
        }
    }
};

// A finger down then moved leaves the left button held at 0.35, 0.45. Stopping must release it at
// that last position, and a later move must not restart input, even after ten seconds.
TEST_P(StopInput, MidTouchReleasesTheButton) {
    startGranted();
    deliver("touch", {{"phase", "down"}, {"x", 0.3}, {"y", 0.4}});
    deliver("touch", {{"phase", "move"}, {"x", 0.35}, {"y", 0.45}});
    // Clears the press and move so the next check sees only what stop() causes.
    takeInput();
    stop();
    EXPECT_EQ(takeInput(), std::vector<std::string>{"button left up 0.35 0.45"});
    deliver("touch", {{"phase", "move"}, {"x", 0.6}, {"y", 0.6}});
    world.time->advance(10s);
    EXPECT_TRUE(takeInput().empty());
}

TEST_P(StopInput, MidSwipeStopsTheDrag) {
    startGranted();
    // A 1200 ms swipe in twelve steps moves 0.05 per 100 ms step on each axis.
    const std::string swipe =
        deliver("swipe", {{"x1", 0.0}, {"y1", 0.0}, {"x2", 0.6}, {"y2", 0.6}, {"ms", 1200}});
    // After three steps the drag is at 0.15, 0.15, which is where the release below must happen.
    world.time->advance(300ms);  // three of twelve steps
    takeInput();
    stop();
    EXPECT_EQ(takeInput(), std::vector<std::string>{"button left up 0.15 0.15"});
    world.time->advance(5s);
    EXPECT_TRUE(takeInput().empty());
    // Only a revocation is checked for a "not_granted" ack on the interrupted swipe. The other
    // stops assert nothing about it.
    if (std::string(GetParam().name) == "Revoke") {
        EXPECT_EQ(ackOf(swipe), "not_granted");
    }
}

// The copy is still in progress when consent stops, so the clipboard must not be read and no
// "clipboard" packet may follow.
TEST_P(StopInput, MidEditNeverReadsTheClipboard) {
    startGranted();
    world.clipboard->content = "secret";
    const std::string edit = deliver("edit", {{"action", "copy"}});
    world.time->advance(100ms);
    stop();
    world.time->advance(1s);
    EXPECT_EQ(world.clipboard->reads, 0);
    EXPECT_TRUE(room().sent("clipboard").empty());
    if (std::string(GetParam().name) == "Revoke") {
        EXPECT_EQ(ackOf(edit), "not_granted");
    }
}

TEST_P(StopInput, MidTextTypesNoFurtherSlice) {
    startGranted();
    takeInput();
    deliver("text", {{"value", std::string(200, 'a')}});
    // Of 200 characters, only the first 64-unit slice is typed before the stop. The other 136 must
    // never be typed.
    EXPECT_EQ(takeInput(), std::vector<std::string>{"text " + std::string(64, 'a')});
    stop();
    world.time->advance(1s);
    EXPECT_TRUE(takeInput().empty());
}

TEST_P(StopInput, QueuedCommandsAreDropped) {
    startGranted();
    // A 3000 ms swipe occupies the queue, so the ten commands delivered after it are all waiting
    // when the stop comes.
    deliver("swipe", {{"x1", 0.1}, {"y1", 0.1}, {"x2", 0.2}, {"y2", 0.2}, {"ms", 3000}});
    std::vector<std::string> queued;
    for (int i = 0; i < 5; ++i) {
        queued.push_back(deliver("tap", {{"x", 0.5}, {"y", 0.5}}));
        queued.push_back(deliver("key", {{"key", "enter"}}));
    }
    stop();
    // Discards what the stop itself releases, such as the swipe's button release, before checking
    // that nothing queued runs later.
    takeInput();
    world.time->advance(10s);
    EXPECT_TRUE(takeInput().empty());
    if (std::string(GetParam().name) == "Revoke") {
        for (const std::string& id : queued) {
            EXPECT_EQ(ackOf(id), "not_granted");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StopInput, ::testing::ValuesIn(stops),
                         [](const auto& info) { return std::string(info.param.name); });

// Reuses the three stops for a file in flight. The downloads folder is pointed at a temporary
// directory so the folder can be inspected afterwards.
class StopTransfer : public StopInput {
protected:
    void SetUp() override {
        ASSERT_TRUE(downloads.isValid());
        world.downloads->downloadsPath = downloads.path();
    }
    // QTemporaryDir deletes the directory and its contents when the fixture is destroyed.
    QTemporaryDir downloads;
};

TEST_P(StopTransfer, MidFileLeavesNothingInDownloads) {
    startGranted();
    auto incoming = std::make_shared<fake::IncomingStream>();
    // Nine bytes in three 3-byte chunks. The gate at chunk 2 holds the stream after two chunks,
    // which the assertion below confirms before stopping.
    incoming->info = ByteStreamInfo{"stream-1", "report.pdf", 9};
    incoming->chunks = {"abc", "def", "ghi"};
    incoming->pause = std::make_shared<fake::Gate>();
    incoming->pauseAtChunk = 2;
    room().sendStream("agent-1", "qs.file", incoming);
    ASSERT_EQ(incoming->chunksRead, 2);
    stop();
    // The last chunk arrives only after consent has stopped.
    incoming->pause->open();
    EXPECT_TRUE(session().savedFiles().isEmpty());
    // The listing includes hidden files, so a partial or temporary file left behind would also
    // fail this check.
    EXPECT_TRUE(QDir(downloads.path())
                    .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    if (std::string(GetParam().name) == "Revoke") {
        EXPECT_EQ(ackOf("stream-1"), "not_granted");
    }
    EXPECT_FALSE(world.service->eventTypes().contains("file_to_device"));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTransfer, ::testing::ValuesIn(stops),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- bounded work -----------------------------------------------------------------------

TEST_F(SessionTest, TheQueueCoalescesMovesAndLetsThemGiveWayFirst) {
    startGranted();
    // A long swipe holds the queue while the rest arrives.
    deliver("swipe", {{"x1", 0.1}, {"y1", 0.1}, {"x2", 0.2}, {"y2", 0.2}, {"ms", 3000}});
    // A hundred pointer moves arrive while the swipe holds the queue, and they occupy a single
    // slot.
    for (int i = 0; i < 100; ++i) {
        deliver("pointer", {{"x", i / 100.0}, {"y", 0.5}});  // become one move
    }
    std::vector<std::string> taps;
    for (int i = 0; i < 70; ++i) {
        taps.push_back(deliver("tap", {{"x", 0.5}, {"y", i / 100.0}}));
    }
    // 63 taps fit beside the move, the 64th pushes the move out, and 6 find no room.
    for (int i = 64; i < 70; ++i) {
        // Taps 64 to 69 are refused with "busy" as they arrive, before any time passes.
        EXPECT_EQ(ackOf(taps[i]), "busy") << i;
    }
    takeInput();
    // Four seconds outlasts the 3000 ms swipe, so everything accepted gets to run.
    world.time->advance(4s);
    const std::vector<std::string> done = takeInput();
    EXPECT_EQ(
        std::count_if(done.begin(), done.end(),
                      [](const std::string& call) { return call.starts_with("button left down"); }),
        64);
    EXPECT_TRUE(world.messenger.calls.empty());  // the move gave way
    for (int i = 0; i < 64; ++i) {
        // Every accepted tap is acknowledged "ok" once it has run.
        EXPECT_EQ(ackOf(taps[i]), "ok") << i;
    }
}

TEST_F(SessionTest, ConsecutiveMovesBecomeTheLastOne) {
    startGranted();
    // A 100 ms swipe holds the queue while the rest arrives. The moves to 0.7 and 0.8 merge into
    // 0.8, the key separates them from the next pair, and the moves to 0.9 and 0.95 merge into
    // 0.95.
    deliver("swipe", {{"x1", 0.1}, {"y1", 0.1}, {"x2", 0.2}, {"y2", 0.2}, {"ms", 100}});
    deliver("pointer", {{"x", 0.7}, {"y", 0.7}});
    deliver("pointer", {{"x", 0.8}, {"y", 0.8}});
    deliver("key", {{"key", "enter"}});
    deliver("pointer", {{"x", 0.9}, {"y", 0.9}});
    deliver("pointer", {{"x", 0.95}, {"y", 0.95}});
    world.time->advance(1s);
    std::vector<std::string> done = takeInput();
    ASSERT_GE(done.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(done.end() - 3, done.end()),
              (std::vector<std::string>{"move 0.8 0.8", "key enter", "move 0.95 0.95"}));
    // Neither overwritten position appears anywhere in the output.
    EXPECT_EQ(std::count(done.begin(), done.end(), "move 0.7 0.7"), 0);
    EXPECT_EQ(std::count(done.begin(), done.end(), "move 0.9 0.9"), 0);
}

TEST_F(SessionTest, TextIsTypedInSlicesWithSurrogatePairsWhole) {
    startGranted();
    takeInput();
    const QString pair = QString::fromUtf8("😀");
    // 63 units of 'a', then an emoji, which is one surrogate pair of two UTF-16 units, then 10
    // 'b'. A 64-unit cut would split the pair after its first unit. So the first slice stops at 63
    // and the pair opens the second slice of 12 units.
    const QString value = QString(63, 'a') + pair + QString(10, 'b');
    const std::string id = deliver("text", {{"value", value.toStdString()}});
    world.time->advance(10ms);
    EXPECT_EQ(takeInput(),
              (std::vector<std::string>{"text " + std::string(63, 'a'),
                                        "text " + (pair + QString(10, 'b')).toStdString()}));
    // The text is acknowledged "ok" only after both slices are typed.
    EXPECT_EQ(ackOf(id), "ok");
}

// A flood of moves and texts, far more than the queue holds, at a granted session: the work
// they cause stays within the one queue, and once "Stop control" is clicked nothing more
// reaches the desktop. (bench/hostile-room times the same at full size.)
TEST_F(SessionTest, AFloodEndsWhenControlIsStopped) {
    // 2000 moves with one 300-character text after every tenth move gives 200 texts.
    constexpr int moves = 2'000;
    constexpr int textCount = moves / 10;
    startGranted();
    takeInput();
    std::vector<std::string> texts;
    for (int i = 0; i < moves; ++i) {
        deliver("pointer", {{"x", (i % 1000) / 1000.0}, {"y", 0.5}});
        // The text follows moves 0 to 9, so the first ten moves arrive before any text.
        if (i % 10 == 9) {
            texts.push_back(deliver("text", {{"value", std::string(300, 'a')}}));
        }
    }
    // The moves before the first text went out at once, then the text's first slice; the
    // rest waits in the queue or was refused.
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        // Positions 0 to 0.009 in steps of 0.001, formatted by QString::number to match how the
        // input is printed.
        expected.push_back("move " + QString::number(i / 1000.0).toStdString() + " 0.5");
    }
    expected.push_back("text " + std::string(session::textSliceUnits, 'a'));
    EXPECT_EQ(takeInput(), expected);
    // Maps each ack's ref to "ok" or its error, or to "no-error" when the error field is missing.
    // It then counts the texts by outcome, using "none" for a text with no ack yet.
    const auto textAcks = [&] {
        std::map<std::string, std::string> acks;
        for (Json& ack : room().sent("ack")) {
            acks[ack["ref"].get<std::string>()] =
                ack["ok"] == true ? "ok" : ack.value("error", "no-error");
        }
        std::map<std::string, int> counts;
        for (const std::string& id : texts) {
            ++counts[acks.contains(id) ? acks[id] : "none"];
        }
        return counts;
    };
    // Waiting: the text being typed and at most a queue's worth.
    const std::map<std::string, int> waiting = textAcks();
    // The one text being typed plus at most a full queue may still be unanswered.
    EXPECT_LE(waiting.at("none"), static_cast<int>(session::commandQueueDepth) + 1);
    // Every text is either refused as busy or still waiting, so none has finished.
    EXPECT_EQ(waiting.at("busy") + waiting.at("none"), textCount);

    session().revokeControl();
    takeInput();  // whatever the stop releases
    world.time->advance(60s);
    EXPECT_TRUE(takeInput().empty());
    const std::map<std::string, int> stopped = textAcks();
    EXPECT_EQ(stopped.at("busy"), waiting.at("busy"));
    // Each waiting text, including the one being typed, is answered "not_granted". The texts
    // refused earlier keep their "busy" ack.
    EXPECT_EQ(stopped.at("not_granted"), waiting.at("none"));
    EXPECT_FALSE(stopped.contains("ok"));
}

TEST_F(SessionTest, EventsOfOneTypeAreReportedTenTimesASecondAtMost) {
    // Control requests are not granted, so each one is reported as an event until the limit is
    // reached.
    startActive();
    for (int i = 0; i < 50; ++i) {
        deliver("control_request", {{"scope", "app"}});
    }
    EXPECT_EQ(world.service->eventTypes().count("control_requested"), session::reportsPerSecond);
    // After a second the limit allows a report again, and exactly one more is counted.
    world.time->advance(1s);
    deliver("control_request", {{"scope", "app"}});
    EXPECT_EQ(world.service->eventTypes().count("control_requested"),
              session::reportsPerSecond + 1);
}

TEST_F(SessionTest, AcksWaitingForACongestedLinkAreCapped) {
    startActive();
    auto gate = std::make_shared<fake::Gate>();
    // The gate holds publishing, so the acks for the refused taps pile up behind the first one.
    room().holdPublishData = gate;
    for (int i = 0; i < 1000; ++i) {
        deliver("tap", {{"x", 0.5}, {"y", 0.5}});  // not granted: refused at once
    }
    const std::size_t before = room().published.size();
    // When the link opens, only the capped number of acks goes out. The rest were dropped while
    // they waited.
    gate->open();
    // One was in flight when the rest queued behind it.
    EXPECT_LE(room().published.size() - before, session::outboxAckLimit + 1);
    EXPECT_GE(room().published.size() - before, session::outboxAckLimit);
}

// ---- hostile streams --------------------------------------------------------------------

class HostileStreams : public SessionTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(downloads.isValid());
        world.downloads->downloadsPath = downloads.path();
    }
    // Six bytes in two chunks. The stream pauses after the first chunk on the fixture's single
    // gate, so opening that gate releases every held stream at once.
    std::shared_ptr<fake::IncomingStream> held(const QString& id) {
        auto s = std::make_shared<fake::IncomingStream>();
        s->info = ByteStreamInfo{id, id + ".bin", 6};
        s->chunks = {"abc", "def"};
        s->pause = gate;
        s->pauseAtChunk = 1;
        return s;
    }
    // Sorted by name and including hidden files, so temporary files in progress are counted and
    // the order is stable.
    QStringList listing() const {
        return QDir(downloads.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QTemporaryDir downloads;
    std::shared_ptr<fake::Gate> gate = std::make_shared<fake::Gate>();
};

// Five streams arrive while the first two wait at the gate. The third to fifth are read to the end
// without saving anything and answered "busy".
TEST_F(HostileStreams, TwoOpenStreamsFromTheSupporterAtMost) {
    startGranted();
    std::vector<std::shared_ptr<fake::IncomingStream>> streams;
    for (int i = 0; i < 5; ++i) {
        streams.push_back(held(QString("s%1").arg(i)));
        room().sendStream("agent-1", "qs.file", streams.back());
    }
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(streams[i]->drained) << i;
        EXPECT_EQ(ackOf(QString("s%1").arg(i).toStdString()), "busy");
    }
    EXPECT_EQ(listing().size(), 2);  // the two being saved, as temporary files
    gate->open();
    // Once released, the two accepted streams become files under their announced names.
    EXPECT_EQ(listing(), (QStringList{"s0.bin", "s1.bin"}));
    // Room again once they are done.
    room().sendStream("agent-1", "qs.file", held("s5"));
    EXPECT_EQ(ackOf("s5"), "ok");
}

TEST_F(HostileStreams, NoFileFromAnyoneButTheSupporter) {
    startGranted();
    room().join("agent-2");
    auto other = held("other");
    // With no pause the stream is read through. It is then drained, unanswered and unsaved,
    // because agent-2 is not the supporter.
    other->pause.reset();
    room().sendStream("agent-2", "qs.file", other);
    EXPECT_TRUE(other->drained);
    EXPECT_EQ(ackOf("other"), "none");
    EXPECT_TRUE(listing().isEmpty());
}

TEST_F(HostileStreams, NoFileBeforeTheFirstChunk) {
    startGranted();
    auto s = held("late");
    // Pausing at chunk 0 holds the stream before any byte arrives, so no file may exist yet.
    s->pauseAtChunk = 0;
    room().sendStream("agent-1", "qs.file", s);
    EXPECT_TRUE(listing().isEmpty());
    gate->open();
    EXPECT_EQ(listing(), QStringList{"late.bin"});
}

TEST_F(HostileStreams, ASizeBeyondSigned64BitsIsTooLarge) {
    startGranted();
    auto s = held("huge");
    s->info.size = -1;  // what 2^63 and more become when read as signed
    room().sendStream("agent-1", "qs.file", s);
    EXPECT_EQ(ackOf("huge"), "too_large");
    EXPECT_TRUE(listing().isEmpty());
}

// Streams that announce no size and go past the limit are refused, but what they sent
// still counts: a session takes in four largest files' worth of bytes, then nothing more.
TEST_F(HostileStreams, ASessionReceivesFourLargestFilesWorthOfBytesAtMost) {
    startGranted();
    const QByteArray tooLong(session::fileSizeLimit + 1, 'x');  // shared, never copied
    // Sends one stream with no announced size and a single chunk, and returns its ack.
    const auto send = [&](const QString& id, const QByteArray& chunk) {
        auto s = std::make_shared<fake::IncomingStream>();
        s->info = ByteStreamInfo{id, id + ".bin", std::nullopt};
        s->chunks = {chunk};
        room().sendStream("agent-1", "qs.file", s);
        return ackOf(id.toStdString());
    };
    // Each of the three streams is refused, but its limit + 1 bytes still count toward the
    // session's total.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(QString("long%1").arg(i), tooLong), "too_large");
    }
    EXPECT_EQ(send("small1", "abc"), "ok");  // 3 x (limit + 1) + 3 bytes so far
    // This brings the total to 4 × (limit + 1) + 3 bytes.
    EXPECT_EQ(send("long3", tooLong), "too_large");
    EXPECT_EQ(send("small2", "abc"), "too_large");  // past 4 x limit
    // Of all the streams, only small1 was saved.
    EXPECT_EQ(listing(), QStringList{"small1.bin"});
}

}  // namespace
}  // namespace quorva::test
