// How the screen moves, sizes, raises and focuses the window as the session changes.
#include "ui_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace quorva::test {
namespace {

class Window : public UiFixture {
protected:
    QStringList takeOps() { return std::exchange(windows->ops, {}); }
};

TEST_F(Window, StartingTheScreenPreventsCloseAndMovesNothing) {
    open();
    EXPECT_EQ(takeOps(), QStringList{u"preventClose on"_s});
    EXPECT_EQ(windows->listeners.size(), 1u);
}

TEST_F(Window, GoingLiveMakesATopRightBarAndEndingRestoresTheWindow) {
    open();
    takeOps();
    goLive();
    EXPECT_EQ(takeOps(),
              (QStringList{u"alwaysOnTop on"_s, u"size 420x300"_s, u"align topRight"_s}));

    // waiting -> active with nothing to show: only the height changes, in place.
    agentJoins();
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop on"_s, u"size 420x168"_s}));

    // A saved file grows the bar by 56 without moving it.
    grantControl();
    takeOps();
    receiveFile(u"a.txt"_s);
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop on"_s, u"size 420x224"_s}));

    // A notification that changes no height changes nothing.
    send("mic", {{"on", true}});
    EXPECT_EQ(takeOps(), QStringList{});

    session().end();
    settle();
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop off"_s, u"size 460x600"_s, u"center"_s}));
}

TEST_F(Window, AControlProblemGrowsTheBarByEighty) {
    world->input->unavailable = u"accessibility_off"_s;
    open();
    goLive();
    agentJoins();
    ASSERT_NO_FATAL_FAILURE(askForControl("device"));
    takeOps();
    answerDialog(true);
    ASSERT_EQ(session().controlProblem(), u"accessibility_off"_s);
    // The answer's notification finds the dialog closed and resizes in place; then the
    // consent flow puts the bar back at the top right.
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop on"_s, u"size 420x248"_s, u"size 420x248"_s,
                                      u"align topRight"_s}));
}

TEST_F(Window, AControlRequestWhileLiveCentresTheDialogAndReturnsAfterIt) {
    open();
    goLive();
    agentJoins();
    grantControl();
    takeOps();
    send("control_request", {{"scope", "device"}});
    EXPECT_EQ(takeOps(),
              (QStringList{u"size 460x320"_s, u"align center"_s, u"show"_s, u"focus"_s}));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->isVisible());

    // The bar keeps changing beneath the dialog, but the window keeps the dialog's size.
    send("mic", {{"on", true}});
    receiveFile(u"b.txt"_s);
    EXPECT_EQ(takeOps(), QStringList{});
    EXPECT_TRUE(windows->alwaysOnTop);

    answerDialog(true);
    ASSERT_TRUE(session().grants().device);
    ASSERT_EQ(session().savedFiles().size(), 1);
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop on"_s, u"size 420x224"_s, u"size 420x224"_s,
                                      u"align topRight"_s}));
    // The next change of height is applied in place again.
    holdFileRequest();
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop on"_s, u"size 420x280"_s}));
    world->picker->open->open();
    settle();
}

TEST_F(Window, RunsThatOverlapDoNotRepeatEachOthersChanges) {
    open();
    windows->hold = std::make_shared<fake::Gate>();
    takeOps();
    goLive();
    agentJoins();
    // The first run waits at its first operation; the second decided before it waited.
    EXPECT_EQ(takeOps(), (QStringList{u"alwaysOnTop on"_s, u"alwaysOnTop on"_s}));
    windows->hold->open();
    settle();
    // The first run finishes before the second goes on; the bar ends 168 high, top right.
    EXPECT_EQ(takeOps(), (QStringList{u"size 420x300"_s, u"align topRight"_s, u"size 420x168"_s}));
}

TEST_F(Window, AFailedStartMovesNothing) {
    world->media->sources.clear();
    open();
    takeOps();
    session().start();
    settle();
    ASSERT_EQ(session().phase(), Phase::idle);
    ASSERT_TRUE(session().error().has_value());
    EXPECT_EQ(takeOps(), QStringList{});
}

TEST_F(Window, ClosingWhileLiveEndsTheSessionFirst) {
    open();
    goLive();
    agentJoins();
    takeOps();
    std::optional<Phase> phaseAtDestroy;
    std::size_t endsAtDestroy = 0;
    windows->onDestroy = [&] {
        phaseAtDestroy = session().phase();
        endsAtDestroy = world->service->ends.size();
    };
    windows->requestClose();
    settle();
    ASSERT_TRUE(phaseAtDestroy.has_value());
    EXPECT_EQ(*phaseAtDestroy, Phase::ended);
    EXPECT_EQ(endsAtDestroy, 1u);
    EXPECT_EQ(session().endReason(), u"user_ended"_s);
    EXPECT_EQ(takeOps().last(), u"destroy"_s);
}

TEST_F(Window, DestroyingTheScreenDuringTheDialogAnswersNothingAndMovesNothing) {
    open();
    goLive();
    agentJoins();
    ASSERT_NO_FATAL_FAILURE(askForControl("device"));
    const std::shared_ptr<fake::FakeRoom> liveRoom = room();
    const std::size_t answers = liveRoom->sent("control_state").size();
    takeOps();
    // The dialog closes inside the screen's destructor; its waiter must stop there.
    screen.reset();
    settle();
    EXPECT_EQ(takeOps(), QStringList{});
    EXPECT_EQ(liveRoom->sent("control_state").size(), answers);
}

TEST_F(Window, ClosingWhenNotLiveClosesAtOnce) {
    for (const bool afterASession : {false, true}) {
        world = std::make_unique<fake::FakeWorld>();
        windows = std::make_shared<FakeWindowService>();
        open();
        if (afterASession) {
            goLive();
            session().end();
            settle();
        }
        const std::size_t ends = world->service->ends.size();
        takeOps();
        windows->requestClose();
        settle();
        EXPECT_EQ(takeOps(), QStringList{u"destroy"_s});
        EXPECT_EQ(world->service->ends.size(), ends);
        screen.reset();
        settle();
    }
}

TEST_F(Window, OwnWindowIsTheFrameAsFractionsOfTheSharedScreen) {
    open();
    goLive();
    ASSERT_TRUE(ownWindow);
    const QSizeF display = windows->screen;
    const double w = display.width();
    const double h = display.height();
    struct Case {
        const char* name;
        QRect shared;
        NormalizedRect expected;
    };
    // The window is 420 x 300 at the display's top-right corner.
    const Case cases[] = {
        {"no screen named: the window's own", QRect(), {(w - 420) / w, 0, 1, 300 / h}},
        {"a screen Qt does not know: taken as it is",
         QRect(100, 50, static_cast<int>(w) - 100, static_cast<int>(h) - 50),
         {(w - 520) / (w - 100), -50 / (h - 50), 1, 250 / (h - 50)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::optional<NormalizedRect>> result;
        [](OwnWindow f, QRect shared,
           std::optional<std::optional<NormalizedRect>>& out) -> QCoro::Task<> {
            out = co_await f(shared);
        }(ownWindow, c.shared, result);
        settle();
        ASSERT_TRUE(result.has_value() && result->has_value());
        const NormalizedRect rect = **result;
        EXPECT_DOUBLE_EQ(rect.left, c.expected.left);
        EXPECT_DOUBLE_EQ(rect.top, c.expected.top);
        EXPECT_DOUBLE_EQ(rect.right, c.expected.right);
        EXPECT_DOUBLE_EQ(rect.bottom, c.expected.bottom);
    }
}

TEST_F(Window, OwnWindowAfterTheScreenIsGoneFails) {
    open();
    OwnWindow f = ownWindow;
    screen.reset();
    settle();
    bool failed = false;
    [](OwnWindow f, bool& failed) -> QCoro::Task<> {
        try {
            co_await f(QRect());
        } catch (const std::runtime_error&) {
            failed = true;
        }
    }(f, failed);
    EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace quorva::test
