// The road of one supporter command: refusals in order, every command of the table with its
// input calls and "ack", the own-window test, the drag and the clipboard.
#include "session_fixture.h"

using namespace std::chrono_literals;

namespace quorva::test {
namespace {

using Calls = std::vector<std::string>;

// One row of the command table: test name, message type, fields, the input calls expected in the
// fake's text form, and the expected ack.
struct CommandCase {
    const char* name;
    const char* type;
    Json fields;
    Calls input;
    std::string ack;
};

class CommandTest : public SessionTest, public ::testing::WithParamInterface<CommandCase> {};

// Marks "word_backspace" as unknown, grants control, and clears earlier input calls so only this
// command's calls are compared.
TEST_P(CommandTest, PostsItsInputAndAcks) {
    const CommandCase& c = GetParam();
    world.input->unknownKeys = {"word_backspace"};
    startGranted();
    takeInput();
    const std::string id = deliver(c.type, c.fields);
    EXPECT_EQ(takeInput(), c.input);
    EXPECT_EQ(ackOf(id), c.ack);
}

// Positions are fractions of the shared screen. A tap clicks left; a long_press clicks right
// whatever its ms. A touch down moves then presses left, a move only moves, and up or cancel
// release without a move. A second pointer, pinch, global, screen, control_state, screen_paused,
// clipboard, mic_state and text no key can type are all answered "unsupported".
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandTest,
    ::testing::Values(
        CommandCase{"Tap",
                    "tap",
                    {{"x", 0.25}, {"y", 0.75}},
                    {"move 0.25 0.75", "button left down 0.25 0.75", "button left up 0.25 0.75"},
                    "ok"},
        CommandCase{"LongPressIsARightClick",
                    "long_press",
                    {{"x", 0.5}, {"y", 0.5}, {"ms", 600}},
                    {"move 0.5 0.5", "button right down 0.5 0.5", "button right up 0.5 0.5"},
                    "ok"},
        CommandCase{"TouchDown",
                    "touch",
                    {{"phase", "down"}, {"x", 0.1}, {"y", 0.2}},
                    {"move 0.1 0.2", "button left down 0.1 0.2"},
                    "ok"},
        CommandCase{"TouchMove",
                    "touch",
                    {{"phase", "move"}, {"x", 0.3}, {"y", 0.4}, {"pointer", 0}},
                    {"move 0.3 0.4"},
                    "ok"},
        CommandCase{"TouchUpHasNoMoveBefore",
                    "touch",
                    {{"phase", "up"}, {"x", 0.9}, {"y", 0.8}, {"pointer", nullptr}},
                    {"button left up 0.9 0.8"},
                    "ok"},
        CommandCase{"TouchCancel",
                    "touch",
                    {{"phase", "cancel"}, {"x", 0.5}, {"y", 0.5}},
                    {"button left up 0.5 0.5"},
                    "ok"},
        CommandCase{"TouchSecondPointer",
                    "touch",
                    {{"phase", "down"}, {"x", 0.5}, {"y", 0.5}, {"pointer", 1}},
                    {},
                    "unsupported"},
        CommandCase{"Scroll",
                    "scroll",
                    {{"x", 0.5}, {"y", 0.5}, {"dx", 0}, {"dy", -120.5}},
                    {"scroll 0.5 0.5 0 -120.5"},
                    "ok"},
        CommandCase{"Pointer", "pointer", {{"x", 0.6}, {"y", 0.7}}, {"move 0.6 0.7"}, "ok"},
        CommandCase{"Text", "text", {{"value", "héllo 👋"}}, {"text héllo 👋"}, "ok"},
        // What no key can carry is reported, not dropped in silence.
        CommandCase{"UntypableText", "text", {{"value", "a\ab"}}, {"text a\ab"}, "unsupported"},
        CommandCase{"Key", "key", {{"key", "enter"}}, {"key enter"}, "ok"},
        CommandCase{"UnknownKey", "key", {{"key", "word_backspace"}}, {}, "unsupported"},
        CommandCase{"SelectAll", "edit", {{"action", "select_all"}}, {"shortcut a"}, "ok"},
        CommandCase{"Global", "global", {{"action", "home"}}, {}, "unsupported"},
        CommandCase{"Pinch",
                    "pinch",
                    {{"x", 0.5}, {"y", 0.5}, {"scale", 2}, {"ms", 300}},
                    {},
                    "unsupported"},
        CommandCase{"Screen",
                    "screen",
                    {{"w", 1}, {"h", 1}, {"rotation", 0}, {"mode", "app"}},
                    {},
                    "unsupported"},
        CommandCase{"ControlState",
                    "control_state",
                    {{"granted", true}, {"scope", "app"}},
                    {},
                    "unsupported"},
        CommandCase{"ScreenPaused", "screen_paused", {{"reason", "x"}}, {}, "unsupported"},
        CommandCase{"Clipboard", "clipboard", {{"ref", "r"}, {"text", "t"}}, {}, "unsupported"},
        CommandCase{"MicState", "mic_state", {{"on", true}}, {}, "unsupported"}),
    [](const auto& info) { return std::string(info.param.name); });

// The messenger is asked to draw the dot at the same fractions over the shared screen's geometry,
// here origin 0,0 and 1440x900.
TEST_F(SessionTest, PointerShowsTheDot) {
    startGranted();
    deliver("pointer", {{"x", 0.6}, {"y", 0.7}});
    // On the shared screen: the host draws the dot where the positions are.
    EXPECT_EQ(world.messenger.calls, (Calls{"showDot 0.6 0.7 on 0,0 1440x900"}));
}

// Each payload fails differently: empty, not JSON, not an object, wrong v, unknown type, missing
// y, empty id, an invalid scope. None is answered, posts input or notifies.
TEST_F(SessionTest, InvalidPacketsGetNoReplyAndChangeNothing) {
    startGranted();
    takeInput();
    const std::size_t published = room().published.size();
    const int before = notifications;
    for (const char* payload :
         {"", "not json", "[1,2]", R"({"v":2,"t":"tap","id":"a","x":0.5,"y":0.5})",
          R"({"v":1,"t":"zoom","id":"a"})", R"({"v":1,"t":"tap","id":"a","x":0.5})",
          R"({"v":1,"t":"tap","id":"","x":0.5,"y":0.5})",
          R"({"v":1,"t":"control_request","id":"a","scope":"all"})"}) {
        room().deliverData(payload, "qs.control", QString("agent-1"));
    }
    EXPECT_EQ(room().published.size(), published);
    EXPECT_TRUE(takeInput().empty());
    EXPECT_EQ(notifications, before);
}

// Refusals follow this order. Without a grant, a tap gets "not_granted" even while a request
// waits. With a grant and a new request pending, the ack is "window_obscured", even for "screen",
// which would otherwise be "unsupported". No pointer move is posted throughout.
TEST_F(SessionTest, RefusalsComeInOrder) {
    startActive();
    // Not granted, even with a request pending.
    const std::string early = deliver("tap", {{"x", 0.5}, {"y", 0.5}});
    EXPECT_EQ(ackOf(early), "not_granted");
    deliver("control_request", {{"scope", "app"}});
    const std::string pending = deliver("tap", {{"x", 0.5}, {"y", 0.5}});
    EXPECT_EQ(ackOf(pending), "not_granted");
    completed(session().answerControl(true));
    // Granted, and a new request pending: the consent dialog covers the screen.
    deliver("control_request", {{"scope", "device"}});
    const std::string obscured = deliver("tap", {{"x", 0.5}, {"y", 0.5}});
    EXPECT_EQ(ackOf(obscured), "window_obscured");
    const std::string screen =
        deliver("screen", {{"w", 1}, {"h", 1}, {"rotation", 0}, {"mode", "app"}});
    EXPECT_EQ(ackOf(screen), "window_obscured");
    EXPECT_TRUE(std::none_of(world.input->calls.begin(), world.input->calls.end(),
                             [](const std::string& c) { return c.starts_with("move"); }));
}

// control_request, mic, ack and end steer the session rather than command input, and none of them
// gets an ack.
TEST_F(SessionTest, SteeringTypesGetNoAck) {
    startGranted();
    const std::string request = deliver("control_request", {{"scope", "app"}});
    const std::string mic = deliver("mic", {{"on", false}});
    const std::string ack = deliver("ack", {{"ref", "x"}, {"ok", true}});
    EXPECT_EQ(ackOf(request), "none");
    EXPECT_EQ(ackOf(mic), "none");
    EXPECT_EQ(ackOf(ack), "none");
    const std::string end = deliver("end", {{"reason", "bye"}});
    EXPECT_EQ(ackOf(end), "none");
}

// One own-window case; "sdk_ui" is the ack of a command refused for landing on the application's
// window.
struct OwnWindowCase {
    const char* name;
    const char* type;
    Json fields;
    std::string ack;
};

class OwnWindowTest : public SessionTest, public ::testing::WithParamInterface<OwnWindowCase> {};

// The window covers x 0.6 to 0.9 and y 0.1 to 0.4. A refused command posts no input, and the 4 s
// advance lets an accepted swipe run to its end.
TEST_P(OwnWindowTest, PointsOnTheAppWindowAreRefused) {
    const OwnWindowCase& c = GetParam();
    window = NormalizedRect{0.6, 0.1, 0.9, 0.4};
    startGranted();
    takeInput();
    const std::string id = deliver(c.type, c.fields);
    EXPECT_EQ(ackOf(id), c.ack);
    if (c.ack == "sdk_ui") {
        EXPECT_TRUE(takeInput().empty());
    }
    world.time->advance(4s);  // let a swipe finish
}

// Edges count as inside: (0.6, 0.4) and (0.9, 0.1) are refused, while 0.59 passes. Only a swipe's
// start point is checked, so a swipe into the window runs and is not yet acked when read. Among
// touches only "down" is checked, and scroll and pointer are never refused.
INSTANTIATE_TEST_SUITE_P(
    Commands, OwnWindowTest,
    ::testing::Values(
        OwnWindowCase{"TapOnEdge", "tap", {{"x", 0.6}, {"y", 0.4}}, "sdk_ui"},
        OwnWindowCase{"TapOnCorner", "tap", {{"x", 0.9}, {"y", 0.1}}, "sdk_ui"},
        OwnWindowCase{"TapJustOutside", "tap", {{"x", 0.59}, {"y", 0.2}}, "ok"},
        OwnWindowCase{"LongPress", "long_press", {{"x", 0.7}, {"y", 0.2}, {"ms", 1}}, "sdk_ui"},
        OwnWindowCase{"SwipeFromWindow",
                      "swipe",
                      {{"x1", 0.7}, {"y1", 0.2}, {"x2", 0.1}, {"y2", 0.9}, {"ms", 100}},
                      "sdk_ui"},
        OwnWindowCase{"SwipeIntoWindow",
                      "swipe",
                      {{"x1", 0.1}, {"y1", 0.9}, {"x2", 0.7}, {"y2", 0.2}, {"ms", 100}},
                      "none"},
        OwnWindowCase{"TouchDown", "touch", {{"phase", "down"}, {"x", 0.7}, {"y", 0.2}}, "sdk_ui"},
        OwnWindowCase{"TouchMove", "touch", {{"phase", "move"}, {"x", 0.7}, {"y", 0.2}}, "ok"},
        OwnWindowCase{"TouchUp", "touch", {{"phase", "up"}, {"x", 0.7}, {"y", 0.2}}, "ok"},
        OwnWindowCase{"Scroll", "scroll", {{"x", 0.7}, {"y", 0.2}, {"dx", 1}, {"dy", 1}}, "ok"},
        OwnWindowCase{"Pointer", "pointer", {{"x", 0.7}, {"y", 0.2}}, "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window is asked for on each tap, not cached. A tap at 0.2 is inside 0 to 0.5, is outside
// once the window moves to 0.6 to 1.0, and with no window known it counts as nowhere. That makes
// three queries, each over the first media source's geometry.
TEST_F(SessionTest, OwnWindowIsAskedAnewEveryTime) {
    window = NormalizedRect{0.0, 0.0, 0.5, 0.5};
    startGranted();
    EXPECT_EQ(ackOf(deliver("tap", {{"x", 0.2}, {"y", 0.2}})), "sdk_ui");
    window = NormalizedRect{0.6, 0.6, 1.0, 1.0};  // moved
    EXPECT_EQ(ackOf(deliver("tap", {{"x", 0.2}, {"y", 0.2}})), "ok");
    window.reset();  // unknown: never on the window
    EXPECT_EQ(ackOf(deliver("tap", {{"x", 0.8}, {"y", 0.8}})), "ok");
    EXPECT_EQ(windowQueries, 3);
    // Each time over the shared screen, the one the supporter's positions are on.
    EXPECT_EQ(windowScreens, std::vector<QRect>(3, world.media->sources.front().geometry));
}

// A swipe duration and the expected interval between its twelve moves.
struct SwipeCase {
    int ms;
    int stepMs;
};

class SwipeTest : public SessionTest, public ::testing::WithParamInterface<SwipeCase> {};

// The press comes at once. Each of the twelve moves lands exactly stepMs after the last, and one
// millisecond earlier nothing has happened. The release follows move 12, then the ack. Move i goes
// to start + (end - start) * i / 12, e.g. i = 6 gives x 0.3, y 0.6.
TEST_P(SwipeTest, DragsInTwelveEqualSteps) {
    const SwipeCase c = GetParam();
    startGranted();
    takeInput();
    const std::string id =
        deliver("swipe", {{"x1", 0.0}, {"y1", 0.3}, {"x2", 0.6}, {"y2", 0.9}, {"ms", c.ms}});
    EXPECT_EQ(takeInput(), (Calls{"move 0 0.3", "button left down 0 0.3"}));
    for (int i = 1; i <= 12; ++i) {
        world.time->advance(std::chrono::milliseconds{c.stepMs - 1});
        EXPECT_TRUE(world.input->calls.empty()) << "step " << i;
        world.time->advance(1ms);
        Calls expected{"move " + QString::number(0.0 + 0.6 * i / 12).toStdString() + " " +
                       QString::number(0.3 + (0.9 - 0.3) * i / 12).toStdString()};
        if (i == 12) {
            expected.push_back("button left up 0.6 0.9");
        }
        EXPECT_EQ(takeInput(), expected) << "step " << i;
        EXPECT_EQ(ackOf(id), i < 12 ? "none" : "ok");
    }
}

// In these cases the step is the duration over twelve, rounded down and held between 4 and 250 ms.
// 50 gives 4, 100 gives 8 and 3000 gives 250, while 10 and 100000 are held at 4 and 250.
INSTANTIATE_TEST_SUITE_P(Durations, SwipeTest,
                         ::testing::Values(SwipeCase{10, 4}, SwipeCase{50, 4}, SwipeCase{100, 8},
                                           SwipeCase{3000, 250}, SwipeCase{100000, 250}));

// Commands are queued: a tap sent during a 1200 ms swipe waits, both acks arrive after the drag,
// and the tap's release is the last input.
TEST_F(SessionTest, CommandsRunOneAfterAnother) {
    startGranted();
    const std::string swipe =
        deliver("swipe", {{"x1", 0.1}, {"y1", 0.1}, {"x2", 0.2}, {"y2", 0.2}, {"ms", 1200}});
    const std::string tap = deliver("tap", {{"x", 0.5}, {"y", 0.5}});
    EXPECT_EQ(ackOf(swipe), "none");
    EXPECT_EQ(ackOf(tap), "none");  // its input never lands inside the drag
    world.time->advance(1200ms);
    EXPECT_EQ(ackOf(swipe), "ok");
    EXPECT_EQ(ackOf(tap), "ok");
    EXPECT_EQ(takeInput().back(), "button left up 0.5 0.5");
}

// After the copy shortcut, the clipboard is read at 250 ms, not at 249. Its text goes out with ref
// set to the command id, followed by the ack and a clipboard_read event.
TEST_F(SessionTest, CopySendsTheClipboardAfterAQuarterSecond) {
    startGranted();
    takeInput();
    world.clipboard->content = "older text";
    const std::string id = deliver("edit", {{"action", "copy"}});
    EXPECT_EQ(takeInput(), (Calls{"shortcut c"}));
    world.time->advance(249ms);
    EXPECT_EQ(world.clipboard->reads, 0);
    world.time->advance(1ms);
    auto clips = room().sent("clipboard");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]["ref"], id);
    EXPECT_EQ(clips[0]["text"], "older text");
    EXPECT_EQ(ackOf(id), "ok");
    EXPECT_EQ(world.service->eventTypes().last(), "clipboard_read");
}

// An empty clipboard after a cut acks "no_selection" and sends no clipboard message, though the
// cut shortcut was still posted.
TEST_F(SessionTest, CutWithEmptyClipboardIsNoSelection) {
    startGranted();
    world.clipboard->content = "";
    const std::string id = deliver("edit", {{"action", "cut"}});
    world.time->advance(250ms);
    EXPECT_EQ(ackOf(id), "no_selection");
    EXPECT_TRUE(room().sent("clipboard").empty());
    EXPECT_EQ(world.input->calls.back(), "shortcut x");
}

// select_all acks at once and never reads the clipboard, even a second later.
TEST_F(SessionTest, SelectAllDoesNotReadTheClipboard) {
    startGranted();
    const std::string id = deliver("edit", {{"action", "select_all"}});
    EXPECT_EQ(ackOf(id), "ok");
    world.time->advance(1s);
    EXPECT_EQ(world.clipboard->reads, 0);
}

// An empty clipboard acks "clipboard_empty" with no message. Longer text is cut to 8000 UTF-16
// units, so 8001 b's arrive as 8000.
TEST_F(SessionTest, ClipboardGet) {
    startGranted();
    const std::string empty = deliver("clipboard_get");
    EXPECT_EQ(ackOf(empty), "clipboard_empty");
    EXPECT_TRUE(room().sent("clipboard").empty());

    // 7999 units, then a pair that the cut at 8000 would split: the high half is dropped.
    world.clipboard->content = QString(7999, 'a') + QString::fromUtf8("😀") + "tail";
    const std::string id = deliver("clipboard_get");
    EXPECT_EQ(ackOf(id), "ok");
    auto clips = room().sent("clipboard");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(QString::fromStdString(clips[0]["text"].get<std::string>()), QString(7999, 'a'));

    world.clipboard->content = QString(8001, 'b');
    deliver("clipboard_get");
    EXPECT_EQ(QString::fromStdString(room().sent("clipboard").back()["text"].get<std::string>()),
              QString(8000, 'b'));
}

// clipboard_set writes the text, acks ok and reports clipboard_written.
TEST_F(SessionTest, ClipboardSetPutsTheTextAndReports) {
    startGranted();
    const std::string id = deliver("clipboard_set", {{"text", "from supporter"}});
    EXPECT_EQ(ackOf(id), "ok");
    EXPECT_EQ(world.clipboard->content, "from supporter");
    EXPECT_EQ(world.service->eventTypes().last(), "clipboard_written");
}

// A clipboard failure abandons that packet without an ack, but the command queue keeps running.
TEST_F(SessionTest, FailingClipboardEndsThePacketWithoutAck) {
    startGranted();
    world.clipboard->failWrite = true;
    world.clipboard->failRead = true;
    const std::string set = deliver("clipboard_set", {{"text", "x"}});
    const std::string get = deliver("clipboard_get");
    EXPECT_EQ(ackOf(set), "none");
    EXPECT_EQ(ackOf(get), "none");
    // The session carries on with the next packet.
    EXPECT_EQ(ackOf(deliver("tap", {{"x", 0.5}, {"y", 0.5}})), "ok");
}

// The ack gets a new id of its own and carries the command's id as ref, with ok true serialized
// after ref.
TEST_F(SessionTest, AckCarriesTheCommandIdAndAFreshOne) {
    startGranted();
    const std::string id = deliver("tap", {{"x", 0.5}, {"y", 0.5}});
    auto acks = acksFor(id);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_NE(acks[0]["id"], id);
    EXPECT_EQ(acks[0].dump().substr(acks[0].dump().find("\"ref\"")),
              "\"ref\":\"" + id + "\",\"ok\":true}");
}

}  // namespace
}  // namespace quorva::test
