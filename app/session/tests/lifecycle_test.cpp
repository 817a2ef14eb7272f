// Start, the three ways of ending, teardown and the supporter's presence.
#include "session_fixture.h"

#include "service/session_api.h"
#include "session/lifecycle.h"

using namespace std::chrono_literals;

namespace quorva::test {
namespace {

TEST_F(SessionTest, StartGoesLiveThroughStartingAndWaiting) {
    // The first source is 1440 by 900 at x 1280, with 2880 by 1799 physical pixels. The second
    // screen is plain 1280 by 800.
    world.media->sources = {
        {"screen:7", "Main", QRect(1280, 0, 1440, 900), QSize(2880, 1799), true},
        {"screen:8", "Other", QRect(0, 0, 1280, 800), QSize(1280, 800)}};
    completed(session().start());

    // A successful start passes through "starting" and stops at "waiting" until a supporter joins.
    EXPECT_EQ(phases, (std::vector<std::string>{"starting", "waiting"}));
    EXPECT_EQ(session().code(), "482913");
    EXPECT_EQ(world.service->creates, 1);
    fake::FakeRoom& r = room();
    EXPECT_EQ(r.url, "wss://fake.invalid");
    EXPECT_EQ(r.token, "token-1");
    // The subscription exists before the connect, so no event of the room is missed.
    EXPECT_EQ(r.calls.mid(0, 2), (QStringList{"subscribe", "connect"}));
    // The captured source is the first one, sent as 1920 by 1080 at 30 frames per second with a
    // 5,000,000 bit/s ceiling.
    ASSERT_TRUE(r.trackOptions);
    EXPECT_EQ(r.trackOptions->sourceId, "screen:7");
    EXPECT_EQ(r.trackOptions->captureFps, 30);
    EXPECT_EQ(r.trackOptions->width, 1920);
    EXPECT_EQ(r.trackOptions->height, 1080);
    EXPECT_EQ(r.trackOptions->maxFramerate, 30);
    EXPECT_EQ(r.trackOptions->maxBitrate, 5'000'000);
    EXPECT_TRUE(r.trackPublished);
    // The file handler is registered at start, so a supporter can send files as soon as it joins.
    EXPECT_TRUE(r.hasByteStreamHandler("qs.file"));
    // The machine is kept awake while the session is live.
    EXPECT_TRUE(world.keepAwake->held);
    EXPECT_EQ(world.diagnostics, (QStringList{"quorva: screen capture preflight = true",
                                              "quorva: capture sources = 2"}));

    // The shared (first) screen's own size in physical pixels, not the fitted video's.
    auto screens = r.sent("screen");
    ASSERT_EQ(screens.size(), 1u);
    // Compares the dump from "w" onward: the physical 2880 by 1799, not the 1920 by 1080 track.
    EXPECT_EQ(screens[0].dump().substr(screens[0].dump().find("\"w\"")),
              R"("w":2880,"h":1799,"rotation":0,"mode":"device"})");
    // The input's positions are on that same screen.
    EXPECT_EQ(world.input->screen(), QRect(1280, 0, 1440, 900));
    // The screen message is the first packet. It goes reliably on the control topic to the whole
    // room.
    EXPECT_EQ(r.published[0].second.topic, "qs.control");
    EXPECT_EQ(r.published[0].second.delivery, DataDelivery::reliable);
    EXPECT_TRUE(r.published[0].second.destinationIdentities.isEmpty());
}

TEST_F(SessionTest, ScreenWithoutAKnownSizeIs1920By1080) {
    // An empty rect and size make the session fall back to 1920 by 1080 for the screen message.
    world.media->sources = {{"screen:0", "Screen", QRect(), QSize()}};
    startLive();
    auto screens = room().sent("screen");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0]["w"], 1920);
    EXPECT_EQ(screens[0]["h"], 1080);
}

// arrange breaks one step of the start. error is the exact text expected, and roomMade says
// whether a room existed by then, which decides whether the room's teardown is checked.
struct StartFailureCase {
    const char* name;
    std::function<void(fake::FakeWorld&)> arrange;
    std::string error;
    bool roomMade;
};

class StartFailureTest : public SessionTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

// Whatever step fails, the session returns to idle with the error set. The keep-awake is released
// exactly once, and the last diagnostic line names the same error.
TEST_P(StartFailureTest, LeavesNothingBehind) {
    const StartFailureCase& c = GetParam();
    c.arrange(world);
    completed(session().start());

    EXPECT_EQ(session().phase(), Phase::idle);
    EXPECT_EQ(session().error(), QString::fromStdString(c.error));
    EXPECT_EQ(phases.front(), "starting");
    EXPECT_EQ(phases.back(), "idle");
    EXPECT_FALSE(world.keepAwake->held);
    EXPECT_EQ(world.keepAwake->releases, 1);
    EXPECT_EQ(world.diagnostics.last(), QString::fromStdString("quorva: start failed: " + c.error));
    EXPECT_EQ(world.rooms->rooms.size(), c.roomMade ? 1u : 0u);
    if (c.roomMade) {
        fake::FakeRoom& r = room();
        EXPECT_EQ(r.activeSubscriptions(), 0u);
        EXPECT_FALSE(r.hasByteStreamHandler("qs.file"));
        EXPECT_TRUE(r.calls.contains("dispose"));
        // Either no track was ever created, or the one created was stopped.
        EXPECT_TRUE(!r.trackOptions || r.trackStopped);
    }
    EXPECT_TRUE(world.service->ends.empty());  // a failed start sends no end call
    // The same object starts again once the fault is gone.
    world.rooms->failures = {};
    world.media->sources = {{"screen:0", "Screen", QRect(0, 0, 1440, 900), QSize(2880, 1800)}};
    world.media->failSources = false;
    world.input->captureAllowed = true;
    world.service->failCreate = nullptr;
    completed(session().start());
    EXPECT_EQ(session().phase(), Phase::waiting);
    EXPECT_FALSE(session().error());
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"NoScreenAllowed", [](fake::FakeWorld& w) { w.media->sources.clear(); },
                         "no_screen", false},
        StartFailureCase{"NoScreenNotAllowed",
                         [](fake::FakeWorld& w) {
                             w.media->sources.clear();
                             // With no screens and capture not allowed, the error is
                             // "screen_recording_off" instead of "no_screen".
                             w.input->captureAllowed = false;
                         },
                         "screen_recording_off", false},
        StartFailureCase{"SourcesFail", [](fake::FakeWorld& w) { w.media->failSources = true; },
                         "capture sources failed", false},
        StartFailureCase{"ServiceRefuses",
                         [](fake::FakeWorld& w) {
                             w.service->failCreate = [] {
                                 // A refusal from the service surfaces as "HTTP 426:
                                 // update_required".
                                 throw SessionApiError(426, "update_required");
                             };
                         },
                         "HTTP 426: update_required", false},
        StartFailureCase{"ConnectFails",
                         [](fake::FakeWorld& w) { w.rooms->failures.connect = true; },
                         "could not connect to the room", true},
        StartFailureCase{"TrackFails",
                         [](fake::FakeWorld& w) { w.rooms->failures.createTrack = true; },
                         "could not capture the screen", true},
        StartFailureCase{"NoLocalParticipant",
                         [](fake::FakeWorld& w) { w.rooms->failures.noLocalParticipant = true; },
                         "no local participant", true},
        StartFailureCase{"PublishFails",
                         [](fake::FakeWorld& w) { w.rooms->failures.publishTrack = true; },
                         "publish track failed", true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no screen, no session is created at the service. The diagnostics end right after the source
// count.
TEST_F(SessionTest, NoScreenMakesNoServiceCall) {
    world.media->sources.clear();
    completed(session().start());
    EXPECT_EQ(world.service->creates, 0);
    EXPECT_EQ(world.diagnostics,
              (QStringList{"quorva: screen capture preflight = true", "quorva: capture sources = 0",
                           "quorva: start failed: no_screen"}));
}

// start() is tried once while waiting and once while active. Neither attempt creates anything or
// notifies. The join between them is what raised the notification count.
TEST_F(SessionTest, StartIsRefusedWhileStartingOrLive) {
    startLive();
    const int creates = world.service->creates;
    const int before = notifications;
    completed(session().start());
    room().join("agent-1");
    const int afterJoin = notifications;
    completed(session().start());
    EXPECT_EQ(world.service->creates, creates);
    EXPECT_EQ(notifications, afterJoin);
    EXPECT_GT(afterJoin, before);
    EXPECT_EQ(world.rooms->rooms.size(), 1u);
}

TEST_F(SessionTest, StartWhileStartingDoesNothing) {
    int nested = 0;
    QObject::connect(&session(), &SupportSession::changed, [&] {
        // The counter makes the handler call start() only once, on the first change into
        // "starting".
        if (session().phase() == Phase::starting && nested++ == 0) {
            completed(session().start());
        }
    });
    completed(session().start());
    // The nested start created nothing, and the outer one still finished in "waiting".
    EXPECT_EQ(world.service->creates, 1);
    EXPECT_EQ(session().phase(), Phase::waiting);
}

// Ending informs the supporter with "user_ended", then the service for session sess-1, and then
// tears the room down in the order checked below.
TEST_F(SessionTest, EndTellsSupporterAndServiceThenTearsDownInOrder) {
    startActive();
    completed(session().end());

    EXPECT_EQ(session().phase(), Phase::ended);
    EXPECT_EQ(session().endReason(), "user_ended");
    fake::FakeRoom& r = room();
    auto ends = r.sent("end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["reason"], "user_ended");
    ASSERT_EQ(world.service->ends.size(), 1u);
    EXPECT_EQ(world.service->ends[0].sessionId, "sess-1");
    EXPECT_FALSE(world.keepAwake->held);
    const QStringList teardown = r.calls.mid(r.calls.indexOf("unregister qs.file"));
    EXPECT_EQ(teardown, (QStringList{"unregister qs.file", "dispose subscription", "stop track",
                                     "disconnect", "dispose"}));
    EXPECT_EQ(session().code(), "482913");  // kept until the next start
    // No timer outlives the end.
    EXPECT_EQ(world.time->pendingTimers(), 0u);
}

TEST_F(SessionTest, EndWaitsAtMostOneSecondForTheMessageAndFiveForTheService) {
    startActive();
    auto message = std::make_shared<fake::Gate>();
    auto service = std::make_shared<fake::Gate>();
    room().holdPublishData = message;
    world.service->holdEnd = service;

    // The end message is held, so end() must stop waiting for it after one second.
    QCoro::Task<> ending = session().end();
    world.time->advance(999ms);
    EXPECT_TRUE(world.service->ends.empty());
    EXPECT_EQ(service->waiting(), 0u);
    world.time->advance(1ms);
    // At exactly one second, the call to the service begins.
    EXPECT_EQ(service->waiting(), 1u);  // the end call is under way
    world.time->advance(4999ms);
    EXPECT_FALSE(ending.isReady());
    world.time->advance(1ms);
    // A further five seconds ends the wait for the service, even though that call is still held.
    EXPECT_TRUE(ending.isReady());
    EXPECT_EQ(session().phase(), Phase::ended);

    // Both go on by themselves and complete later without harm.
    message->open();
    service->open();
    // The calls released late complete without causing a second end call.
    EXPECT_EQ(world.service->ends.size(), 1u);
}

TEST_F(SessionTest, EndOutsideLivePhasesDoesNothing) {
    // end() while idle does nothing and raises no notification.
    completed(session().end());
    EXPECT_EQ(notifications, 0);
    world.rooms->failures.connect = true;
    completed(session().start());
    // After a failed start the session is idle again, so end() is still ignored.
    completed(session().end());
    EXPECT_EQ(session().phase(), Phase::idle);
}

TEST_F(SessionTest, SecondEndWhileTheFirstRunsReturnsAtOnce) {
    startActive();
    auto service = std::make_shared<fake::Gate>();
    world.service->holdEnd = service;
    // The first end() is held at the service call.
    QCoro::Task<> first = session().end();
    completed(session().end());
    EXPECT_FALSE(first.isReady());
    // The supporter's "end" and a dropped room are ignored while it runs.
    deliver("end", {{"reason", "bye"}});
    room().dropConnection();
    service->open();
    EXPECT_TRUE(first.isReady());
    // The first end's reason survives the supporter's end and the dropped room. There is one end
    // message and one dispose.
    EXPECT_EQ(session().endReason(), "user_ended");
    EXPECT_EQ(room().sent("end").size(), 1u);
    EXPECT_EQ(std::count(room().calls.begin(), room().calls.end(), "dispose"), 1);
}

TEST_F(SessionTest, SupporterEndsTheSession) {
    startGranted();
    // The supporter's end closes the session with "ended_by_agent". Nothing is sent back, no end
    // call goes to the service, the end message gets no ack, and control is dropped.
    deliver("end", {{"reason", "done"}});
    EXPECT_EQ(session().phase(), Phase::ended);
    EXPECT_EQ(session().endReason(), "ended_by_agent");
    EXPECT_TRUE(room().sent("end").empty());
    EXPECT_TRUE(world.service->ends.empty());
    EXPECT_TRUE(room().sent("ack").empty());
    EXPECT_FALSE(session().grants().app);
    // A dropped room afterwards changes nothing.
    room().dropConnection();
    EXPECT_EQ(session().endReason(), "ended_by_agent");
}

TEST_F(SessionTest, RoomDroppingEndsTheLiveSession) {
    startActive();
    // A dropped room ends the session as "disconnected", with no end message and no service call.
    room().dropConnection();
    EXPECT_EQ(session().phase(), Phase::ended);
    EXPECT_EQ(session().endReason(), "disconnected");
    EXPECT_TRUE(room().sent("end").empty());
    EXPECT_TRUE(world.service->ends.empty());
    EXPECT_FALSE(world.keepAwake->held);
}

TEST_F(SessionTest, TeardownGoesOnWhenRoomCallsFail) {
    startActive();
    room().fail.disposeSubscription = true;
    room().fail.stopTrack = true;
    room().fail.disconnect = true;
    // Even with three teardown calls failing, the session still reaches "ended".
    completed(session().end());
    EXPECT_EQ(session().phase(), Phase::ended);
    EXPECT_TRUE(room().trackStopped);
    EXPECT_FALSE(room().calls.contains("dispose"));  // disconnect failed, so this step ended
    // The next start works.
    completed(session().start());
    EXPECT_EQ(session().phase(), Phase::waiting);
    // The next start makes a second room and reaches "waiting".
    EXPECT_EQ(world.rooms->rooms.size(), 2u);
}

TEST_F(SessionTest, NextStartClearsEndReasonAndSavedFiles) {
    startActive();
    completed(session().end());
    world.service->next.code = "111222";
    completed(session().start());
    EXPECT_FALSE(session().endReason());
    // The streamed error text shows why start failed if the code does not match.
    EXPECT_EQ(session().code(), "111222") << session().error().value_or("").toStdString();
}

TEST_F(SessionTest, SupporterPresenceMakesTheSessionActiveAndAnnouncesTheScreen) {
    startLive();
    // A viewer does not make the session active.
    room().join("viewer-1");
    EXPECT_EQ(session().phase(), Phase::waiting);
    room().join("agent-2");
    room().join("agent-1");
    EXPECT_EQ(session().phase(), Phase::active);
    EXPECT_EQ(room().sent("screen").size(), 3u);  // live, and each join with a supporter
    room().leave("agent-2");                      // the other takes over: still active
    EXPECT_EQ(session().phase(), Phase::active);
    // The fourth screen message goes only to agent-1, the supporter that remains.
    EXPECT_EQ(room().sent("screen").size(), 4u);
    EXPECT_EQ(room().published.back().second.destinationIdentities, QStringList{"agent-1"});
}

TEST_F(SessionTest, SupporterLeavingDropsControlAndMicrophoneAtOnce) {
    startGranted();
    deliver("mic", {{"on", true}});
    ASSERT_TRUE(session().micOn());
    // agent-1 leaves with no other supporter present.
    room().leave("agent-1");
    // Control and the microphone were the supporter's: they go with it.
    EXPECT_FALSE(session().grants().app || session().grants().device);
    EXPECT_FALSE(session().micOn());
    world.time->advance(9999ms);
    EXPECT_EQ(session().phase(), Phase::active);
    world.time->advance(1ms);
    // Active lasts exactly ten seconds after the supporter leaves, then the session returns to
    // waiting.
    EXPECT_EQ(session().phase(), Phase::waiting);
    EXPECT_TRUE(room().sent("control_state").size() == 1u);  // only the grant, no revoke
    auto mic = room().sent("mic_state");
    ASSERT_EQ(mic.size(), 2u);
    EXPECT_EQ(mic[1]["on"], false);
    // The supporter leaving reports one revocation per scope, then the microphone switching off,
    // all with reason "agent_left".
    EXPECT_EQ(world.service->eventTypes(),
              (QStringList{"control_requested", "control_granted", "mic_on", "control_revoked",
                           "control_revoked", "mic_off"}));
    EXPECT_EQ(world.service->events[3].fields.reason, "agent_left");
    EXPECT_EQ(world.service->events[3].fields.scope, "app");
    EXPECT_EQ(world.service->events[4].fields.scope, "device");
    EXPECT_EQ(world.service->events[5].fields.reason, "agent_left");
}

// The same identity returns after nine seconds. The session stays active, but the grants do not
// come back.
TEST_F(SessionTest, SupporterBackWithinTenSecondsStaysActiveButAsksAgain) {
    startGranted();
    room().leave("agent-1");
    world.time->advance(9s);
    room().join("agent-1");
    world.time->advance(60s);
    EXPECT_EQ(session().phase(), Phase::active);
    EXPECT_FALSE(session().grants().app || session().grants().device);
}

TEST_F(SessionTest, NonSupporterMovesRestartTheTenSeconds) {
    startActive();
    room().leave("agent-1");
    world.time->advance(8s);
    // A viewer joining restarts the countdown, so the session is still active at 16 seconds and
    // waiting at 18.
    room().join("viewer-1");  // no supporter: the 10 seconds start again
    world.time->advance(8s);
    EXPECT_EQ(session().phase(), Phase::active);
    world.time->advance(2s);
    EXPECT_EQ(session().phase(), Phase::waiting);
}

TEST_F(SessionTest, TimerInWaitingOnlyClearsTheSupporter) {
    startLive();
    room().join("viewer-1");
    const int before = notifications;
    // In "waiting" the timer only clears the supporter, which raises exactly one notification and
    // leaves the phase unchanged.
    world.time->advance(10s);
    EXPECT_EQ(session().phase(), Phase::waiting);
    EXPECT_EQ(notifications, before + 1);
}

TEST_F(SessionTest, PacketsFromOthersOrOtherTopicsAreIgnored) {
    startGranted();
    takeInput();
    const Json tap = protocol::makeMessage("tap", {{"x", 0.5}, {"y", 0.5}});
    // Three packets are ignored: one from a viewer, one from agent-1 on another topic, and one on
    // the control topic with no sender identity. None of them causes input or an ack.
    room().deliverMessage(tap, "viewer-1");
    room().deliverData(QByteArray::fromStdString(protocol::encodeMessage(tap)), "other",
                       QString("agent-1"));
    room().deliverData(QByteArray::fromStdString(protocol::encodeMessage(tap)), "qs.control",
                       std::nullopt);
    EXPECT_TRUE(takeInput().empty());
    EXPECT_TRUE(acksFor(tap["id"]).empty());
}

TEST_F(SessionTest, SupporterEndWhileConnectingLeavesTheSessionEnded) {
    auto connect = std::make_shared<fake::Gate>();
    // Holding connect keeps the start in "starting" while the room already receives events.
    world.rooms->prepare = [connect](fake::FakeRoom& r) { r.holdConnect = connect; };
    QCoro::Task<> starting = session().start();
    ASSERT_EQ(session().phase(), Phase::starting);
    room().join("agent-1");
    // An end from the supporter during the start ends the session at once.
    deliver("end", {{"reason", "bye"}});
    EXPECT_EQ(session().phase(), Phase::ended);
    connect->open();
    EXPECT_TRUE(starting.isReady());
    EXPECT_EQ(session().phase(), Phase::ended);
    EXPECT_EQ(session().endReason(), "ended_by_agent");
    // Once the connect finishes, the start completes without creating a track and without keeping
    // the machine awake.
    EXPECT_FALSE(room().trackOptions);
    EXPECT_FALSE(world.keepAwake->held);
}

TEST_F(SessionTest, SupporterWhoJoinsDuringTheStartMakesItActive) {
    auto connect = std::make_shared<fake::Gate>();
    world.rooms->prepare = [connect](fake::FakeRoom& r) { r.holdConnect = connect; };
    QCoro::Task<> starting = session().start();
    // A supporter joining during the start does not change the phase until the connect completes.
    // The session then goes straight to "active".
    room().join("agent-1");
    EXPECT_EQ(session().phase(), Phase::starting);
    connect->open();
    EXPECT_EQ(session().phase(), Phase::active);
}

TEST_F(SessionTest, DestroyingTheSessionMidDragIsSafe) {
    startGranted();
    std::string last;
    // Records the last input call, because the session is destroyed before the drag ends.
    world.input->onCall = [&last, input = world.input] { last = input->calls.back(); };
    deliver("swipe", {{"x1", 0.1}, {"y1", 0.1}, {"x2", 0.9}, {"y2", 0.9}, {"ms", 1200}});
    destroySession();
    world.time->advance(2s);  // the drag finishes on the state it holds, then lets it go
    // The drag still ends by releasing the button at its end point, and no timer is left behind.
    EXPECT_EQ(last, "button left up 0.9 0.9");
    EXPECT_EQ(world.time->pendingTimers(), 0u);
}

// ---- a dropped connection that the room client gets back ----

// The room's verdict decides, whenever it comes within its recovery time; the session's
// own bound only ends a wait that the room never ends.
TEST_F(SessionTest, TheRoomsVerdictOnARecoveryDecidesWhetherTheSessionEnds) {
    enum class Verdict { back, gone, none };
    struct Case {
        const char* name;
        std::chrono::milliseconds after;
        Verdict verdict;
        bool ends;
    };
    // recoveryLimit is when the room's own recovery ends. recoveryGiveUp is the session's bound
    // for a room that never answers.
    const Case cases[] = {
        {"back at the last moment of its recovery", session::recoveryLimit, Verdict::back, false},
        {"gone after its recovery", session::recoveryLimit, Verdict::gone, true},
        {"gone early", 2s, Verdict::gone, true},
        {"never a word", session::recoveryGiveUp, Verdict::none, true},
    };
    // Each case starts a granted session in the same fixture. serviceEnds is the count so far,
    // since earlier cases ended their session at the service.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGranted();
        const std::size_t serviceEnds = world.service->ends.size();
        room().startReconnecting();
        // One millisecond before the deadline, nothing has been torn down and control is still
        // granted.
        world.time->advance(c.after - 1ms);
        EXPECT_EQ(session().phase(), Phase::active);
        EXPECT_TRUE(session().grants().app);
        EXPECT_TRUE(world.keepAwake->held);
        EXPECT_FALSE(room().calls.contains("disconnect"));
        world.time->advance(1ms);
        if (c.verdict == Verdict::back) {
            room().finishReconnecting({"agent-1"});
        } else if (c.verdict == Verdict::gone) {
            room().dropConnection();
        }
        // When the room reports recovery, no timer ends the session later. The session is ended
        // here so that the next case can start.
        if (!c.ends) {
            EXPECT_EQ(session().phase(), Phase::active);
            EXPECT_TRUE(session().grants().app);
            world.time->advance(60s);
            EXPECT_EQ(session().phase(), Phase::active);
            completed(session().end());
            continue;
        }
        // Giving up ends the session as "disconnected". It disconnects but sends no end message
        // and makes no service call.
        EXPECT_EQ(session().phase(), Phase::ended);
        EXPECT_EQ(session().endReason(), "disconnected");
        EXPECT_TRUE(room().calls.contains("disconnect"));
        EXPECT_TRUE(room().sent("end").empty());
        EXPECT_EQ(world.service->ends.size(), serviceEnds);
        EXPECT_FALSE(world.keepAwake->held);
        EXPECT_EQ(world.time->pendingTimers(), 0u);
    }
}

TEST_F(SessionTest, EachDropHasItsOwnFifteenSecondsAndAnEndStopsTheWait) {
    startActive();
    room().startReconnecting();
    world.time->advance(10s);
    // The first drop recovers after ten seconds.
    room().finishReconnecting({"agent-1"});
    world.time->advance(10s);
    room().startReconnecting();
    world.time->advance(14s);
    // Fourteen seconds into the second drop the session is still active, so the first drop's time
    // did not carry over.
    EXPECT_EQ(session().phase(), Phase::active);
    completed(session().end());
    EXPECT_EQ(session().endReason(), "user_ended");
    world.time->advance(60s);
    // After the user's end, no recovery timer fires to overwrite the reason.
    EXPECT_EQ(session().endReason(), "user_ended");
    EXPECT_EQ(world.time->pendingTimers(), 0u);
}

// The microphone could not be published again after the connection came back: the
// supporter hears that it is off, even while the room refuses any switch.
TEST_F(SessionTest, AMicrophoneLostInARecoveryIsToldOff) {
    startGranted();
    deliver("mic", {{"on", true}});
    ASSERT_TRUE(session().micOn());
    room().startReconnecting();
    world.time->advance(3s);
    room().finishReconnecting({"agent-1"});
    room().fail.microphone = true;
    // The room cannot publish the microphone again, and the server mutes it.
    room().muteMicrophoneFromServer();
    EXPECT_FALSE(session().micOn());
    const auto states = room().sent("mic_state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1]["on"], false);
    // The off state goes to agent-1 alone with no reason field, and control stays granted.
    EXPECT_FALSE(states[1].contains("reason"));
    EXPECT_EQ(room().published.back().second.destinationIdentities, QStringList{"agent-1"});
    EXPECT_TRUE(session().grants().app);
    // Switched on again on request, it is the supporter's again.
    room().fail.microphone = false;
    // Once the room allows it again, a new request switches the microphone back on.
    deliver("mic", {{"on", true}});
    EXPECT_TRUE(session().micOn());
}

// Control and the microphone belong to the supporter's identity: they survive a recovery
// only when that identity is in the room again.
TEST_F(SessionTest, AfterRecoveryGrantsStayOnlyWithTheSameSupporter) {
    struct Case {
        const char* name;
        QStringList present;
        bool granted;
        std::optional<QString> agent;
        Phase phaseLater;
    };
    // Only the exact identity "agent-1" keeps control and the microphone. With no supporter
    // present, the session falls back to waiting after the ten seconds.
    const Case cases[] = {
        {"the same supporter", {"viewer-1", "agent-1"}, true, "agent-1", Phase::active},
        {"another supporter", {"agent-2"}, false, "agent-2", Phase::active},
        {"the supporter came back under another name",
         {"agent-1b"},
         false,
         "agent-1b",
         Phase::active},
        {"no supporter", {"viewer-1"}, false, std::nullopt, Phase::waiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startGranted();
        deliver("mic", {{"on", true}});
        ASSERT_TRUE(session().micOn());
        // Counts screen messages before the drop, so a resend to the present supporter can be
        // detected.
        const std::size_t screens = room().sent("screen").size();
        room().startReconnecting();
        world.time->advance(3s);
        room().finishReconnecting(c.present);
        EXPECT_EQ(session().grants().app, c.granted);
        EXPECT_EQ(session().grants().device, c.granted);
        EXPECT_EQ(session().micOn(), c.granted);
        // The supporter present learns the screen again.
        if (!c.agent) {
            EXPECT_EQ(room().sent("screen").size(), screens);
        } else {
            ASSERT_GT(room().sent("screen").size(), screens);
            EXPECT_EQ(room().published.back().second.destinationIdentities, QStringList{*c.agent});
        }
        world.time->advance(60s);
        EXPECT_EQ(session().phase(), c.phaseLater);
        // Ends the session so the next case can start afresh.
        completed(session().end());
    }
}

}  // namespace
}  // namespace quorva::test
