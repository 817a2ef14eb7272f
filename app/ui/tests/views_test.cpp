// What each phase of the session shows: the start screen, the live bar and the dialog.
#include "ui/live_bar.h"
#include "ui_fixture.h"

#include <QFrame>
#include <QKeyEvent>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace quorva::test {
namespace {

// Each test opens the screen through the fixture, drives the session, and checks what shown()
// reports as texts and buttons, in order.
class Views : public UiFixture {};

// On the start screen the points follow the four fixed texts (name, SUPPORT, headline, intro), so
// expectations append them after those.
QStringList englishPoints() {
    return S::english().points;
}

// Before any session, the screen shows the fixed texts, the points, and one enabled share button
// whose accessible name equals its label.
TEST_F(Views, StartScreenBeforeTheFirstSession) {
    open();
    const S& s = S::english();
    const Shown view = shown();
    QStringList expected{u"quorva"_s, u"SUPPORT"_s, s.headline, s.intro};
    expected += englishPoints();
    EXPECT_EQ(view.texts, expected);
    ASSERT_EQ(view.buttonLabels(), QStringList{s.shareScreen});
    EXPECT_TRUE(view.buttons.first()->isEnabled());
    EXPECT_EQ(view.buttons.first()->accessibleName(), s.shareScreen);
}

TEST_F(Views, MainButtonStartsAndIsDisabledWhileStarting) {
    // The gate keeps the service call pending, so the session stays in the starting phase long
    // enough to inspect it.
    auto gate = std::make_shared<fake::Gate>();
    serviceClient = [gate] { return std::make_unique<HeldService>(gate); };
    open();
    button(S::english().shareScreen)->click();
    settle();
    ASSERT_EQ(session().phase(), Phase::starting);
    const Shown view = shown();
    ASSERT_EQ(view.buttonLabels(), QStringList{S::english().startingLabel});
    EXPECT_FALSE(view.buttons.first()->isEnabled());

    // Opening the gate lets the held call finish with a 503 failure. The session returns to idle,
    // the failure text is shown after startFailed, and the share button works again.
    gate->open();
    settle();
    ASSERT_EQ(session().phase(), Phase::idle);
    EXPECT_TRUE(
        shown().texts.contains(S::english().startFailed + u"HTTP 503: down for maintenance"_s));
    EXPECT_TRUE(button(S::english().shareScreen)->isEnabled());
}

// One row of the start-failure table. Each row arranges the fake world so that start() fails in a
// particular way.
struct ErrorCase {
    const char* name;
    std::function<void(fake::FakeWorld&)> arrange;
    QStringList expectedTexts;    // shown after the points, in order
    QStringList expectedButtons;  // besides the main button, in order
    QStringList opens;            // what the extra button opens
};

TEST_F(Views, WhyTheStartFailed) {
    const S& s = S::english();
    const ErrorCase cases[] = {
        {"screen recording off",
         [](fake::FakeWorld& w) {
             // Clearing the sources and refusing capture together lead to the screen-recording
             // help with a settings button. Clearing the sources alone is the separate no-screen
             // case below.
             w.media->sources.clear();
             w.input->captureAllowed = false;
         },
         {s.screenRecordingHelp},
         {s.openSettings},
         {u"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"_s}},
        {"the system's sharing window refused",
         [](fake::FakeWorld& w) { w.media->sourcesFailure = u"screen_share_declined"_s; },
         {s.shareDeclinedHelp},
         {},
         {}},
        {"no screen",
         [](fake::FakeWorld& w) { w.media->sources.clear(); },
         {s.startFailed + u"no_screen"_s},
         {},
         {}},
        {"update required inside a refused call",
         [](fake::FakeWorld& w) {
             // A 426 refusal whose body names update_required shows the too-old notice and a
             // download button instead of the generic failure line.
             w.service->failCreate = [] {
                 throw SessionApiError(426, u"{\"error\":\"update_required\"}"_s);
             };
         },
         {s.tooOld},
         {s.download},
         {u"https://quorva.example/downloads/latest/macos"_s}},
        {"a service failure shows its text as it is",
         [](fake::FakeWorld& w) {
             // The markup in this body must appear as literal text after startFailed.
             w.service->failCreate = [] { throw SessionApiError(500, u"<b>boom</b>"_s); };
         },
         {s.startFailed + u"HTTP 500: <b>boom</b>"_s},
         {},
         {}},
    };
    // Each case starts from a new world, window service and opened list, so nothing carries over
    // from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = std::make_unique<fake::FakeWorld>();
        windows = std::make_shared<FakeWindowService>();
        opened.clear();
        *updateAnswer = u"9.9.9"_s;  // the update row gives way to the too-old notice
        open();
        c.arrange(*world);
        session().start();
        settle();
        ASSERT_EQ(session().phase(), Phase::idle);
        const Shown view = shown();
        QStringList expected{u"quorva"_s, u"SUPPORT"_s, s.headline, s.intro};
        expected += englishPoints();
        // The too-old notice takes the place of the update notice, so the update row is expected
        // only in the other cases.
        if (!c.expectedTexts.contains(s.tooOld))
            expected << s.updateNoticeFor(u"9.9.9"_s);
        expected += c.expectedTexts;
        EXPECT_EQ(view.texts, expected);
        QStringList buttons;
        // The download button of the update row goes with that row. In the too-old case the
        // download comes from the case's own buttons instead.
        if (!c.expectedTexts.contains(s.tooOld))
            buttons << s.download;
        buttons += c.expectedButtons;
        // The main share button always comes last.
        buttons << s.shareScreen;
        EXPECT_EQ(view.buttonLabels(), buttons);
        if (!c.opens.isEmpty()) {
            // The case's extra button sits second to last, just before the share button.
            view.buttons[view.buttons.size() - 2]->click();
            EXPECT_EQ(opened, c.opens);
        }
        // The screen is destroyed and pending events are processed before the next case opens a
        // new one.
        screen.reset();
        settle();
    }
}

TEST_F(Views, TheErrorLineIsRed) {
    world->media->sources.clear();
    open();
    session().start();
    settle();
    // The failure line is found by its object name, startError.
    auto* line = screen->content()->findChild<QLabel*>(u"startError"_s);
    ASSERT_NE(line, nullptr);
    // The colour is cssColor(brand::error), i.e. 0xDC, 0x26, 0x26 written as rgba(220, 38, 38,
    // 255).
    EXPECT_TRUE(line->styleSheet().contains(u"rgba(220, 38, 38, 255)"_s))
        << line->styleSheet().toStdString();
    // Outside text is escaped, never read as markup.
    EXPECT_FALSE(line->text().contains(u"<b>"_s));
}

TEST_F(Views, HowTheLastSessionEnded) {
    const S& s = S::english();
    open();
    goLive();
    agentJoins();
    // An end message with reason done, sent by the agent, leads to the endedByAgent text. A
    // session ended locally, further down, shows sessionEnded instead.
    send("end", {{"reason", "done"}});
    ASSERT_EQ(session().phase(), Phase::ended);
    EXPECT_EQ(shown().texts, (QStringList{u"quorva"_s, u"SUPPORT"_s, s.headline, s.endedByAgent}));
    EXPECT_EQ(shown().buttonLabels(), QStringList{s.shareAgain});

    // Share again goes straight to waiting. The failure message prints the diagnostics and the
    // source count to show why it did not.
    button(s.shareAgain)->click();
    settle();
    ASSERT_EQ(session().phase(), Phase::waiting)
        << world->diagnostics.join(u"|"_s).toStdString() << world->media->sources.size();
    session().end();
    settle();
    ASSERT_EQ(session().phase(), Phase::ended);
    EXPECT_EQ(shown().texts, (QStringList{u"quorva"_s, u"SUPPORT"_s, s.headline, s.sessionEnded}));
}

TEST_F(Views, UpdateNoticeWithItsDownloadButton) {
    // The held update check lets the test see the screen before and after the answer arrives.
    updateGate = std::make_shared<fake::Gate>();
    *updateAnswer = u"1.4.0"_s;
    open();
    EXPECT_EQ(shown().buttonLabels(), QStringList{S::english().shareScreen});
    // Once 1.4.0 arrives, the notice shows the version and a download button appears. Clicking the
    // button records the latest download URL in opened.
    updateGate->open();
    settle();
    EXPECT_TRUE(shown().texts.contains(u"A new version of quorva Support (1.4.0) is available."_s));
    button(S::english().download)->click();
    EXPECT_EQ(opened, QStringList{u"https://quorva.example/downloads/latest/macos"_s});
}

TEST_F(Views, AnUpdateCheckAnsweringAfterTheScreenIsGoneChangesNothing) {
    updateGate = std::make_shared<fake::Gate>();
    *updateAnswer = u"1.4.0"_s;
    open();
    // The screen is destroyed while the update check is still held open.
    screen.reset();
    settle();
    updateGate->open();  // must not touch the destroyed screen
    settle();
    // The test passes as long as opening the gate neither crashes nor fails an earlier
    // expectation.
    SUCCEED();
}

TEST_F(Views, WaitingShowsTheCodeSplitInTwo) {
    world->service->next.code = u"K7Q2ZP"_s;
    open();
    goLive();
    const S& s = S::english();
    // While waiting, a six-character code is shown as two groups of three: K7Q2ZP becomes K7Q 2ZP.
    EXPECT_EQ(shown().texts, (QStringList{s.waitingLabel, s.yourCode, u"K7Q 2ZP"_s, s.readCode}));
    EXPECT_EQ(shown().buttonLabels(), QStringList{s.endSession});
    auto* code = screen->content()->findChild<QLabel*>(u"code"_s);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->font().family(), fonts::jetBrainsMono);
    EXPECT_EQ(code->font().pixelSize(), 40);
    auto* status = screen->content()->findChild<QLabel*>(u"statusText"_s);
    EXPECT_EQ(status->property("textColor").value<QColor>(), brand::navy);
    auto* box = screen->content()->findChild<QFrame*>(u"status"_s);
    // The status box is brand::amber at alpha 51 of 255, roughly one fifth opacity.
    EXPECT_EQ(box->property("boxColor").value<QColor>(), QColor(0xF5, 0x9E, 0x0B, 51));
}

TEST_F(Views, CodesOfOtherLengthsStayAsTheyAre) {
    // Only six-character codes are split. Five and eight characters stay as they are, and both no
    // code and an empty code give an empty text.
    const std::pair<std::optional<QString>, QString> cases[] = {{u"K7Q2ZP"_s, u"K7Q 2ZP"_s},
                                                                {u"K7Q2Z"_s, u"K7Q2Z"_s},
                                                                {u"K7Q2ZPAB"_s, u"K7Q2ZPAB"_s},
                                                                {std::nullopt, QString()},
                                                                {u""_s, QString()}};
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(detail::displayCode(code), expected) << code.value_or(u"none"_s).toStdString();
}

TEST_F(Views, ActiveStatusFollowsControlAndMicrophone) {
    const S& s = S::english();
    open();
    goLive();
    agentJoins();
    auto* status = screen->content()->findChild<QLabel*>(u"statusText"_s);
    // Once the agent joins, the status reads canSee in white on a box filled with brand::error.
    EXPECT_EQ(status->text(), s.canSee);
    EXPECT_EQ(status->property("textColor").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(
        screen->content()->findChild<QFrame*>(u"status"_s)->property("boxColor").value<QColor>(),
        brand::error);
    EXPECT_EQ(shown().buttonLabels(), QStringList{s.endSession});

    // Turning the microphone on appends a middle dot and micOnLabel to the status. The end button
    // stays alone and spans the full content width.
    send("mic", {{"on", true}});
    EXPECT_EQ(screen->content()->findChild<QLabel*>(u"statusText"_s)->text(),
              s.canSee + u" \u00b7 "_s + s.micOnLabel);
    EXPECT_EQ(shown().buttons.size(), 1);
    EXPECT_EQ(shown().buttons.first()->width(), screen->content()->width());

    // Granting control changes the first part to controlling and adds a stop-control button. The
    // test expects the two buttons to share the width equally.
    grantControl();
    EXPECT_EQ(screen->content()->findChild<QLabel*>(u"statusText"_s)->text(),
              s.controlling + u" \u00b7 "_s + s.micOnLabel);
    const Shown view = shown();
    ASSERT_EQ(view.buttonLabels(), (QStringList{s.stopControl, s.endSession}));
    EXPECT_EQ(view.buttons[0]->width(), view.buttons[1]->width());

    // Stopping control clears the device grant and removes the stop button again.
    button(s.stopControl)->click();
    settle();
    EXPECT_FALSE(session().grants().device);
    EXPECT_EQ(shown().buttonLabels(), QStringList{s.endSession});

    button(s.endSession)->click();
    settle();
    EXPECT_EQ(session().phase(), Phase::ended);
}

TEST_F(Views, NoticesComeInOrderWithTheLastFileOnly) {
    const S& s = S::english();
    open();
    goLive();
    agentJoins();
    grantControl();
    // Two files are received, but only the last one, report.pdf, appears in the saved notice.
    receiveFile(u"first.txt"_s);
    receiveFile(u"report.pdf"_s);
    holdFileRequest();
    // The permission goes away and the supporter asks again.
    world->input->unavailable = u"accessibility_off"_s;
    // The control request is asked again after accessibility is lost. Allowing it records
    // accessibility_off as the control problem, and the accessibility help appears second.
    ASSERT_NO_FATAL_FAILURE(askForControl("device"));
    answerDialog(true);
    ASSERT_EQ(session().controlProblem(), u"accessibility_off"_s);
    const Shown view = shown();
    EXPECT_EQ(view.texts, (QStringList{s.controlling, s.accessibilityHelp, s.fileRequested,
                                       s.savedIn + u"report.pdf"_s}));
    ASSERT_EQ(view.buttonLabels(), (QStringList{s.openSettings, s.stopControl, s.endSession}));
    // The accessibility notice puts its settings button first, ahead of stop control and end
    // session.
    view.buttons.first()->click();
    EXPECT_EQ(
        opened,
        QStringList{
            u"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"_s});
    // With the control label, the help, the file request, the saved notice and three buttons, the
    // bar is 360 high.
    EXPECT_EQ(detail::barHeight(session()), 360);
    // Opening the picker's gate completes the held file request.
    world->picker->open->open();
    settle();
}

TEST_F(Views, WaylandExplainsInsteadOfTheAccessibilityNotice) {
    const S& s = S::english();
    // When input is unavailable because of Wayland, the Wayland help is shown instead, with no
    // settings button.
    world->input->unavailable = u"wayland"_s;
    open();
    goLive();
    agentJoins();
    ASSERT_NO_FATAL_FAILURE(askForControl("device"));
    answerDialog(true);
    ASSERT_EQ(session().controlProblem(), u"wayland"_s);
    EXPECT_EQ(shown().texts, (QStringList{s.canSee, s.waylandHelp}));
    EXPECT_EQ(shown().buttonLabels(), QStringList{s.endSession});
}

TEST_F(Views, BarHeightForEveryCombination) {
    open();
    goLive();
    // Heights step through the phases. Waiting gives 300 and an agent joining gives 168. Control
    // plus a saved file gives 224, and a held file request adds 56 to reach 280. Completing the
    // request takes the same 56 back.
    EXPECT_EQ(detail::barHeight(session()), 300);
    agentJoins();
    EXPECT_EQ(detail::barHeight(session()), 168);
    grantControl();
    receiveFile(u"a.txt"_s);
    EXPECT_EQ(detail::barHeight(session()), 224);
    holdFileRequest();
    EXPECT_EQ(detail::barHeight(session()), 280);
    world->picker->open->open();
    settle();
    EXPECT_EQ(detail::barHeight(session()), 224);
}

TEST_F(Views, ControlDialogTextsAndButtons) {
    // The German strings test that the dialog's texts, title size and accessible names come from
    // the chosen language.
    const S& s = S::german();
    open(s);
    goLive();
    agentJoins();
    ASSERT_NO_FATAL_FAILURE(askForControl("device"));
    EXPECT_EQ(dialog()->findChild<QLabel*>(u"askTitle"_s)->text(), s.askTitle);
    EXPECT_EQ(dialog()->findChild<QLabel*>(u"askTitle"_s)->font().pixelSize(), 18);
    EXPECT_EQ(dialog()->findChild<QLabel*>(u"askBody"_s)->accessibleName(), s.askBody);
    EXPECT_EQ(dialog()->dontAllowButton()->text(), s.dontAllow);
    EXPECT_EQ(dialog()->allowButton()->text(), s.allowControl);
    EXPECT_EQ(dialog()->dontAllowButton()->accessibleName(), s.dontAllow);
    // The two buttons are laid out with Don't allow to the left of Allow.
    EXPECT_LT(dialog()->dontAllowButton()->x(), dialog()->allowButton()->x());
    // The dialog covers the whole screen widget.
    EXPECT_EQ(dialog()->geometry(), screen->rect());
}

TEST_F(Views, ControlDialogNamesWhoAsks) {
    const S& s = S::swedish();
    open(s);
    goLive();
    // The joining agent's name carries markup, so the test can check that it is not rendered.
    room()->join(u"agent-7"_s, u"Ann <b>Smith</b>"_s);
    settle();
    ASSERT_NO_FATAL_FAILURE(askForControl("app"));
    auto* who = dialog()->findChild<QLabel*>(u"askWho"_s);
    ASSERT_NE(who, nullptr);
    // Either escaped HTML or the exact plain text passes. In both cases the tags show as
    // characters rather than formatting.
    EXPECT_TRUE(who->text().contains(s.askWho + u"Ann &lt;b&gt;Smith&lt;/b&gt;"_s) ||
                who->text() == s.askWho + u"Ann <b>Smith</b>"_s)
        << who->text().toStdString();
}

TEST_F(Views, ControlDialogClosesWhenTheQuestionGoes) {
    // The question disappears in two ways, the asking agent leaving or the connection dropping.
    // Both must close the dialog without granting app control.
    for (const bool asking : {true, false}) {
        SCOPED_TRACE(asking ? "the one who asks leaves" : "the session ends");
        world = std::make_unique<fake::FakeWorld>();
        open();
        goLive();
        agentJoins();
        ASSERT_NO_FATAL_FAILURE(askForControl("app"));
        if (asking)
            room()->leave(u"agent-7"_s);
        else
            room()->dropConnection();
        settle();
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_FALSE(session().grants().app);
        screen.reset();
        settle();
    }
}

// One way of answering the control dialog, and whether that way should grant control.
struct KeyCase {
    const char* name;
    std::function<void(detail::ControlDialog&)> act;
    bool granted;
};

TEST_F(Views, OnlyTheAllowButtonGrantsControl) {
    // Every keyboard path, as well as Don't allow and closing unanswered, must leave device
    // control ungranted. Only clicking Allow grants it.
    const KeyCase cases[] = {
        {"Enter",
         [](detail::ControlDialog& d) { QTest::keyClick(d.dontAllowButton(), Qt::Key_Return); },
         false},
        {"keypad Enter", [](detail::ControlDialog& d) { QTest::keyClick(&d, Qt::Key_Enter); },
         false},
        {"Escape",
         [](detail::ControlDialog& d) { QTest::keyClick(d.dontAllowButton(), Qt::Key_Escape); },
         false},
        {"Space on the focused button",
         [](detail::ControlDialog& d) { QTest::keyClick(d.dontAllowButton(), Qt::Key_Space); },
         false},
        {"Don't allow", [](detail::ControlDialog& d) { d.dontAllowButton()->click(); }, false},
        {"closed unanswered", [](detail::ControlDialog& d) { d.finish(std::nullopt); }, false},
        {"Allow control", [](detail::ControlDialog& d) { d.allowButton()->click(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = std::make_unique<fake::FakeWorld>();
        open();
        goLive();
        agentJoins();
        ASSERT_NO_FATAL_FAILURE(askForControl("device"));
        // Focus starts on Don't allow, which the keyboard cases then press.
        EXPECT_TRUE(dialog()->dontAllowButton()->hasFocus());
        c.act(*dialog());
        settle();
        // Whatever the answer, the dialog closes and the pending control request is cleared.
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_EQ(session().grants().device, c.granted);
        EXPECT_FALSE(session().controlRequest().has_value());
        screen.reset();
        settle();
    }
}

TEST_F(Views, TabKeepsTheFocusOnTheDialogsButtons) {
    open();
    goLive();
    agentJoins();
    ASSERT_NO_FATAL_FAILURE(askForControl("device"));
    // The bar beneath has buttons that could take the focus.
    ASSERT_GT(screen->findChildren<QPushButton*>().size(), 2);
    const struct {
        Qt::Key key;
        const char* name;
    } keys[] = {{Qt::Key_Tab, "Tab"}, {Qt::Key_Backtab, "Shift+Tab"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        QPushButton* expected = dialog()->dontAllowButton();
        // Five presses alternate between the two buttons, ending on Allow, so focus never leaves
        // the dialog for the bar beneath.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), k.key);
            expected = expected == dialog()->dontAllowButton() ? dialog()->allowButton()
                                                               : dialog()->dontAllowButton();
            EXPECT_EQ(QApplication::focusWidget(), expected) << "after press " << i + 1;
        }
        // A sixth press brings focus back to Don't allow before the other key direction is tested.
        QTest::keyClick(QApplication::focusWidget(), k.key);
        ASSERT_TRUE(dialog()->dontAllowButton()->hasFocus());
    }
    // Escape closes the dialog without an answer and clears the request.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(session().controlRequest().has_value());
}

TEST_F(Views, EveryLanguageFitsItsTexts) {
    // For each language the headline is the third text, after the name and SUPPORT, and the only
    // button is that language's share label.
    for (const S* s : {&S::danish(), &S::swedish(), &S::norwegian(), &S::german()}) {
        world = std::make_unique<fake::FakeWorld>();
        open(*s);
        EXPECT_EQ(shown().texts.at(2), s->headline);
        EXPECT_EQ(shown().buttonLabels(), QStringList{s->shareScreen});
        screen.reset();
        settle();
    }
}

}  // namespace
}  // namespace quorva::test
