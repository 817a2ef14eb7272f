// Consent to control (answers, the accessibility poll, revoking) and the microphone.
#include "session_fixture.h"

using namespace std::chrono_literals;

namespace quorva::test {
namespace {

// Removes the envelope keys v, t and id, so a JSON dump compares only the message's own fields.
Json fieldsAfterId(const Json& message) {
    Json fields = message;
    fields.erase("v");
    fields.erase("t");
    fields.erase("id");
    return fields;
}

// A second control_request while one is pending leaves the shown question unchanged. Each request
// still reports a control_requested event, and the second one carries scope "device".
TEST_F(SessionTest, RequestOpensTheQuestionOnce) {
    startActive();
    deliver("control_request", {{"scope", "app"}});
    EXPECT_EQ(session().controlRequest(), "app");
    deliver("control_request", {{"scope", "device"}});
    EXPECT_EQ(session().controlRequest(), "app");  // the pending one stays
    EXPECT_EQ(world.service->eventTypes(), (QStringList{"control_requested", "control_requested"}));
    EXPECT_EQ(world.service->events[1].fields.scope, "device");
}

// Allowing with the input permission available grants app and device together. It sends one
// control_state naming the requested scope and never calls requestPermission.
TEST_F(SessionTest, AllowingWithPermissionGrantsBothScopes) {
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    EXPECT_FALSE(session().controlRequest());
    EXPECT_TRUE(session().grants().app && session().grants().device);
    auto states = room().sent("control_state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(fieldsAfterId(states[0]).dump(), R"({"granted":true,"scope":"app"})");
    EXPECT_EQ(world.service->eventTypes().last(), "control_granted");
    // "device" commands pass too, and are not carried out here.
    EXPECT_EQ(ackOf(deliver("global", {{"action", "back"}})), "unsupported");
    EXPECT_TRUE(std::find(world.input->calls.begin(), world.input->calls.end(),
                          "requestPermission") == world.input->calls.end());
}

// With no pending request, both answers are ignored entirely: no changed() notification and no
// control_state.
TEST_F(SessionTest, AnswerWithoutRequestDoesNothing) {
    startActive();
    const int before = notifications;
    completed(session().answerControl(true));
    completed(session().answerControl(false));
    EXPECT_EQ(notifications, before);
    EXPECT_TRUE(room().sent("control_state").empty());
}

// startGranted already sent one granting control_state. Declining the device request adds a
// refusing one with reason user_declined, keeps the app grant and reports no service event.
TEST_F(SessionTest, DecliningKeepsExistingControl) {
    startGranted();
    deliver("control_request", {{"scope", "device"}});
    completed(session().answerControl(false));
    auto states = room().sent("control_state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(fieldsAfterId(states[1]).dump(),
              R"({"granted":false,"scope":"device","reason":"user_declined"})");
    EXPECT_TRUE(session().grants().app);
    EXPECT_FALSE(session().controlRequest());
    EXPECT_EQ(world.service->eventTypes().count("control_granted"), 1);  // no event for a no
}

// The permission is missing but the fake grants it when asked, so requestPermission runs once and
// the grant follows with no control problem.
TEST_F(SessionTest, PermissionGivenAtThePromptGrants) {
    world.input->unavailable = "accessibility_off";
    world.input->grantOnRequest = true;
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    EXPECT_EQ(world.input->calls, (std::vector<std::string>{"requestPermission"}));
    EXPECT_TRUE(session().grants().app);
    EXPECT_FALSE(session().controlProblem());
}

// An input that answers "user_declined" counts as the person's own refusal: that reason is
// forwarded, no problem is shown and no poll timer is left.
TEST_F(SessionTest, RefusalInTheSystemsDialogIsADeclineWithoutAProblem) {
    // Wayland: the system's remote-desktop dialog comes only after our own consent.
    world.input->unavailable = "user_declined";
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    EXPECT_EQ(world.input->calls, (std::vector<std::string>{"requestPermission"}));
    EXPECT_FALSE(session().grants().app);
    EXPECT_FALSE(session().controlProblem());
    EXPECT_FALSE(session().controlRequest());
    auto states = room().sent("control_state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(fieldsAfterId(states[0]).dump(),
              R"({"granted":false,"scope":"app","reason":"user_declined"})");
    EXPECT_EQ(world.time->pendingTimers(), 0u);  // nothing to poll for
}

// A missing permission is shown as controlProblem and sent to the supporter, then checked once a
// second. After 119 s every check has failed; the 120th check, at 120 s, finds it and grants.
TEST_F(SessionTest, MissingPermissionIsToldAndPolledForTwoMinutes) {
    world.input->unavailable = "accessibility_off";
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    EXPECT_EQ(session().controlProblem(), "accessibility_off");
    EXPECT_FALSE(session().controlRequest());
    EXPECT_FALSE(session().grants().app);
    auto states = room().sent("control_state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(fieldsAfterId(states[0]).dump(),
              R"({"granted":false,"scope":"app","reason":"accessibility_off"})");

    world.time->advance(119s);  // 119 checks, none finds the permission
    EXPECT_FALSE(session().grants().app);
    // Restoring the permission just before the last tick shows that the final check of the two
    // minutes still counts.
    world.input->unavailable.reset();
    world.time->advance(1s);  // the 120th check
    EXPECT_TRUE(session().grants().app);
    EXPECT_FALSE(session().controlProblem());
    EXPECT_EQ(room().sent("control_state").back()["granted"], true);
    EXPECT_EQ(world.service->eventTypes().last(), "control_granted");
    // A successful check ends the poll, so no timer remains.
    EXPECT_EQ(world.time->pendingTimers(), 0u);
}

// By 121 s the poll has stopped, so a permission restored later grants nothing and the problem
// stays shown.
TEST_F(SessionTest, PermissionAfterThePollStoppedGrantsNothing) {
    world.input->unavailable = "accessibility_off";
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    world.time->advance(121s);
    EXPECT_EQ(world.time->pendingTimers(), 0u);
    world.input->unavailable.reset();
    world.time->advance(10s);
    EXPECT_FALSE(session().grants().app);
    EXPECT_EQ(session().controlProblem(), "accessibility_off");
}

// Ending a granted session tells the input once that control has ended.
TEST_F(SessionTest, TheEndGivesControlBackToTheSystem) {
    startGranted();
    EXPECT_EQ(world.input->controlEnded, 0);
    completed(session().end());
    EXPECT_EQ(world.input->controlEnded, 1);
}

// Ends the session five seconds into the two-minute poll.
TEST_F(SessionTest, PollStopsWhenTheSessionIsNoLongerLive) {
    world.input->unavailable = "accessibility_off";
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    world.time->advance(5s);
    completed(session().end());
    EXPECT_EQ(world.time->pendingTimers(), 0u);                  // cancelled by the teardown
    EXPECT_EQ(session().controlProblem(), "accessibility_off");  // survives the teardown
}

// A new request clears the shown problem, and declining it leaves the earlier poll running. The
// next tick then grants the app scope of the first request.
TEST_F(SessionTest, NewRequestClearsTheProblemButNotThePoll) {
    world.input->unavailable = "accessibility_off";
    startActive();
    deliver("control_request", {{"scope", "app"}});
    completed(session().answerControl(true));
    deliver("control_request", {{"scope", "device"}});
    EXPECT_FALSE(session().controlProblem());
    completed(session().answerControl(false));
    world.input->unavailable.reset();
    world.time->advance(1s);
    EXPECT_TRUE(session().grants().app);
    EXPECT_EQ(room().sent("control_state").back()["scope"], "app");
}

// Control was granted, the permission went away, and the next "Allow" started the poll:
// "Stop control" ends the poll too, so the permission coming back grants nothing.
TEST_F(SessionTest, StopControlEndsThePollOfAnEarlierAllow) {
    // startGranted already holds app; this Allow fails for lack of permission and starts the poll.
    startGranted();
    world.input->unavailable = "accessibility_off";
    deliver("control_request", {{"scope", "device"}});
    completed(session().answerControl(true));
    ASSERT_EQ(session().controlProblem(), "accessibility_off");
    // Revoking stops the poll too. After 5 s with the permission back nothing is granted, and a
    // tap is refused before any input call.
    session().revokeControl();
    world.input->unavailable.reset();
    world.time->advance(5s);
    EXPECT_FALSE(session().grants().app || session().grants().device);
    EXPECT_EQ(room().sent("control_state").back()["granted"], false);
    EXPECT_EQ(world.time->pendingTimers(), 0u);
    world.input->calls.clear();
    EXPECT_EQ(ackOf(deliver("tap", {{"x", 0.5}, {"y", 0.5}})), "not_granted");
    EXPECT_TRUE(world.input->calls.empty());
}

// With both scopes granted, revoking sends one refusing control_state per scope (app, then device)
// after the original grant, and reports control_revoked twice.
TEST_F(SessionTest, RevokeTellsTheSupporterTwice) {
    startGranted();
    session().revokeControl();
    EXPECT_FALSE(session().grants().app || session().grants().device);
    auto states = room().sent("control_state");
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(fieldsAfterId(states[1]).dump(),
              R"({"granted":false,"scope":"app","reason":"revoked_by_user"})");
    EXPECT_EQ(fieldsAfterId(states[2]).dump(),
              R"({"granted":false,"scope":"device","reason":"revoked_by_user"})");
    QStringList revoked = world.service->eventTypes().filter("control_revoked");
    EXPECT_EQ(revoked.size(), 2);
    EXPECT_EQ(ackOf(deliver("tap", {{"x", 0.5}, {"y", 0.5}})), "not_granted");
}

// Revoking with nothing granted sends no message, reports no service event and emits no
// notification.
TEST_F(SessionTest, RevokeWithoutControlSendsNothing) {
    startActive();
    const int before = notifications;
    session().revokeControl();
    EXPECT_TRUE(room().sent("control_state").empty());
    EXPECT_TRUE(world.service->events.empty());
    EXPECT_EQ(notifications, before);
}

// Repeated "on" commands are not merged. Each one switches the room's microphone, sends mic_state
// and reports mic_on with reason "agent".
TEST_F(SessionTest, MicrophoneFollowsTheSupporter) {
    startActive();
    deliver("mic", {{"on", true}});
    deliver("mic", {{"on", true}});
    EXPECT_TRUE(session().micOn());
    EXPECT_EQ(room().microphoneSwitches, (std::vector<bool>{true, true}));
    EXPECT_EQ(room().sent("mic_state").size(), 2u);
    EXPECT_EQ(fieldsAfterId(room().sent("mic_state")[0]).dump(), R"({"on":true})");
    EXPECT_EQ(world.service->eventTypes(), (QStringList{"mic_on", "mic_on"}));
    EXPECT_EQ(world.service->events[0].fields.reason, "agent");
    deliver("mic", {{"on", false}});
    EXPECT_FALSE(session().micOn());
    EXPECT_EQ(world.service->eventTypes().last(), "mic_off");
}

// A server mute while the microphone is already off says nothing. Once it is on, the mute turns
// micOn off, sends mic_state off and reports mic_off with reason "server_muted".
TEST_F(SessionTest, MicrophoneMutedByTheServerIsReportedOff) {
    startActive();
    room().muteMicrophoneFromServer();  // off already: nothing to say
    EXPECT_TRUE(room().sent("mic_state").empty());
    deliver("mic", {{"on", true}});
    room().muteMicrophoneFromServer();
    EXPECT_FALSE(session().micOn());
    auto states = room().sent("mic_state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(fieldsAfterId(states[1]).dump(), R"({"on":false})");
    EXPECT_EQ(world.service->eventTypes(), (QStringList{"mic_on", "mic_off"}));
    EXPECT_EQ(world.service->events[1].fields.reason, "server_muted");
}

// When switching fails, micOn keeps its old value. The supporter gets that unchanged state with
// reason "mic_failed", and no mic_off is reported.
TEST_F(SessionTest, FailingMicrophoneKeepsTheStateAndSaysSo) {
    startActive();
    deliver("mic", {{"on", true}});
    room().fail.microphone = true;
    deliver("mic", {{"on", false}});
    EXPECT_TRUE(session().micOn());
    auto states = room().sent("mic_state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(fieldsAfterId(states[1]).dump(), R"({"on":true,"reason":"mic_failed"})");
    EXPECT_EQ(world.service->eventTypes(), (QStringList{"mic_on"}));
}

// Without a local participant, the request is dropped before any switch, state change or event.
TEST_F(SessionTest, MicrophoneWithoutLocalParticipantIsDropped) {
    startActive();
    room().fail.noLocalParticipant = true;
    deliver("mic", {{"on", true}});
    EXPECT_FALSE(session().micOn());
    EXPECT_TRUE(room().microphoneSwitches.empty());
    EXPECT_TRUE(world.service->events.empty());
}

// A failing data publish loses the mic_state message, but the microphone state and the service
// event still go through.
TEST_F(SessionTest, SendAndReportSwallowFailures) {
    startActive();
    room().fail.publishData = true;
    deliver("mic", {{"on", true}});
    EXPECT_TRUE(session().micOn());  // the lost "mic_state" does not stop the rest
    EXPECT_EQ(world.service->eventTypes(), (QStringList{"mic_on"}));
}

}  // namespace
}  // namespace quorva::test
