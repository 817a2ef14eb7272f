/*
 * Drives X11Input against a display server shared by the whole suite, with a new X11TestWindow and
 * X11Input for each test, and checks what reaches the window: pointer positions, button and key
 * events, typed text and the core keyboard map. Each check first sends input, then calls
 * takeEvents, whose round trip collects the events the input's requests have already caused. Where
 * the keyboard map may be put back only later, the check polls with runUntil. The expected
 * positions assume a 1280 by 800 screen, which is the area the default window covers.
 */
#include "input/x11/x11_input.h"
#include "input/testing/xvfb_server.h"
#include "test_support/qt_application.h"
#include "test_support/qt_printers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

// Xlib's macros (None, Bool) must come after GoogleTest.
#include "x11_test_window.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace quorva {
namespace {

using test::X11TestWindow;
using test::XvfbServer;
using namespace std::chrono_literals;

// A string of raw UTF-16 units, stray surrogates included.
QString utf16(std::u16string_view units) {
    // Builds the QString straight from the code units, so unpaired surrogates reach X11Input
    // unchanged, as one typing case needs.
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

// Runs the event loop until `condition` holds; false after the time-out.
bool runUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    // A repeating 5 ms timer makes processEvents(WaitForMoreEvents) return regularly, so the
    // condition and the deadline are checked again even when nothing else happens.
    QTimer wake;
    wake.start(5);
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The server is static, so it is started once after the QCoreApplication exists and stopped after
// the last test. The window and the input are remade for each test, so nothing an X11Input holds
// carries over from one test to the next.
class X11InputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::ensureCoreApplication();
        server = std::make_unique<XvfbServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        // The window is made before the input, so it is already mapped and has the focus when the
        // input starts sending.
        window = std::make_unique<X11TestWindow>(server->displayName());
        input = std::make_unique<X11Input>(nullptr, X11Input::Options{server->displayName(), 10ms});
    }

    // The button numbers of the button presses among the events, in order.
    std::vector<unsigned int> pressedButtons() {
        std::vector<unsigned int> buttons;
        for (const XEvent& event : window->takeEvents()) {
            if (event.type == ButtonPress) {
                buttons.push_back(event.xbutton.button);
            }
        }
        return buttons;
    }

    // The keysym is read from column 0 of the key's map, so a shifted letter reads as its
    // lowercase keysym. The control field tells whether Control was in the event's state, which X
    // reports as it was before the event.
    struct KeyEvent {
        int type;
        KeySym keysym;
        bool control;
        bool operator==(const KeyEvent&) const = default;
    };
    // Keeps only key presses and releases; pointer and other events are dropped.
    std::vector<KeyEvent> keyEvents() {
        std::vector<KeyEvent> keys;
        for (XEvent& event : window->takeEvents()) {
            if (event.type == KeyPress || event.type == KeyRelease) {
                keys.push_back({event.type, XLookupKeysym(&event.xkey, 0),
                                (event.xkey.state & ControlMask) != 0});
            }
        }
        return keys;
    }

    static inline std::unique_ptr<XvfbServer> server;
    std::unique_ptr<X11TestWindow> window;
    // Members are destroyed in reverse order, so the input goes before the window and its
    // connection.
    std::unique_ptr<X11Input> input;
};

TEST_F(X11InputTest, MovesThePointerToNormalizedPositionsOnTheScreen) {
    struct Case {
        double x, y;
        int expectedX, expectedY;
    };
    // (1, 1) lies on the outer edge; the server keeps the pointer on the last pixel.
    const Case cases[] = {
        {0, 0, 0, 0}, {0.5, 0.5, 640, 400}, {0.25, 0.75, 320, 600}, {1, 1, 1279, 799}};
    // 0.5 of 1280 is 640, and 0.75 of 800 is 600.
    for (const Case& c : cases) {
        input->move(c.x, c.y);
        EXPECT_EQ(window->pointer(), std::make_pair(c.expectedX, c.expectedY))
            << "at " << c.x << ", " << c.y;
    }
}

TEST_F(X11InputTest, MovesThePointerOntoTheSharedScreen) {
    struct Case {
        double x, y;
        int expectedX, expectedY;
    };
    // A monitor's area on the root window, as the screen capture lists it.
    input->shareScreen(QRect(640, 400, 320, 200));
    // Positions scale into the shared rectangle and add its origin: 0.25 × 320 + 640 = 720 and
    // 0.75 × 200 + 400 = 550.
    const Case cases[] = {{0, 0, 640, 400}, {0.5, 0.5, 800, 500}, {0.25, 0.75, 720, 550}};
    for (const Case& c : cases) {
        input->move(c.x, c.y);
        EXPECT_EQ(window->pointer(), std::make_pair(c.expectedX, c.expectedY))
            << "at " << c.x << ", " << c.y;
    }
    // No screen named: the whole root window again.
    input->shareScreen(QRect());
    // An empty QRect shares no single screen, so 0.5 maps to the middle of the whole root window
    // again.
    input->move(0.5, 0.5);
    EXPECT_EQ(window->pointer(), std::make_pair(640, 400));
}

TEST_F(X11InputTest, ButtonsPressWhereTheyAreGiven) {
    // 0.1 of 1280 is 128 and 0.25 of 800 is 200. The click then presses and releases at one place,
    // and X numbers the right button 3.
    input->button(MouseButton::left, true, 0.1, 0.25);
    input->button(MouseButton::left, false, 0.1, 0.25);
    input->click(0.5, 0.5, MouseButton::right);
    struct Seen {
        int type;
        unsigned int button;
        int x, y;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const XEvent& event : window->takeEvents()) {
        if (event.type == ButtonPress || event.type == ButtonRelease) {
            // x_root and y_root are root-window positions, so they do not depend on where the test
            // window lies.
            seen.push_back(
                {event.type, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root});
        }
    }
    const std::vector<Seen> expected = {{ButtonPress, 1, 128, 200},
                                        {ButtonRelease, 1, 128, 200},
                                        {ButtonPress, 3, 640, 400},
                                        {ButtonRelease, 3, 640, 400}};
    EXPECT_EQ(seen, expected);
}

TEST_F(X11InputTest, MovingWithTheButtonHeldDrags) {
    input->button(MouseButton::left, true, 0.1, 0.1);
    // Drops the press, so only the events caused by the move are left to check.
    window->takeEvents();
    input->move(0.2, 0.2);
    const std::vector<XEvent> events = window->takeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, MotionNotify);
    // Button1Mask in the motion's state shows the server still had the left button down, which
    // makes the move a drag.
    EXPECT_NE(events.back().xmotion.state & Button1Mask, 0u);
    // Released so the button does not stay down on the shared server after the test.
    input->button(MouseButton::left, false, 0.2, 0.2);
}

TEST_F(X11InputTest, ScrollPixelsBecomeWheelSteps) {
    struct Case {
        double dx, dy;
        std::vector<unsigned int> buttons;
    };
    // Each scroll starts from the remainder the one before it left.
    const Case cases[] = {
        {0, 120, {5, 5}},  // 2 steps, 20 px left over
        {0, 30, {5}},      // 20 + 30 = one more step
        {0, -50, {4}},     // up
        {100, 0, {7, 7}},  // right
        {-75, 0, {6}},     // left, 25 px left over
        {-24, 0, {}},      // 49 px: not yet a step
        {0.5, -0.5, {}},
    };
    // X wheel buttons are 4 up, 5 down, 6 left and 7 right. The cases show one step per 50 px,
    // kept per axis: 120 gives 2 steps with 20 left, and 25 + 24 = 49 gives none.
    for (const Case& c : cases) {
        input->scroll(0.5, 0.5, c.dx, c.dy);
        // pressedButtons counts only presses, so each wheel step shows as one button number.
        EXPECT_EQ(pressedButtons(), c.buttons) << "dx " << c.dx << " dy " << c.dy;
    }
    // Scrolling also moves the pointer to the position given, here the middle of the screen.
    EXPECT_EQ(window->pointer(), std::make_pair(640, 400));
}

TEST_F(X11InputTest, NamedKeysFollowLinuxConventions) {
    struct Case {
        const char* name;
        KeySym keysym;
        bool control;
    };
    const Case cases[] = {
        {"backspace", XK_BackSpace, false},
        {"delete", XK_Delete, false},
        {"enter", XK_Return, false},
        {"tab", XK_Tab, false},
        {"escape", XK_Escape, false},
        {"left", XK_Left, false},
        {"right", XK_Right, false},
        {"up", XK_Up, false},
        {"down", XK_Down, false},
        {"home", XK_Home, false},
        {"end", XK_End, false},
        {"word_left", XK_Left, true},
        {"word_right", XK_Right, true},
        {"word_backspace", XK_BackSpace, true},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(input->key(QString::fromLatin1(c.name)));
        std::vector<KeyEvent> expected = {{KeyPress, c.keysym, c.control},
                                          {KeyRelease, c.keysym, c.control}};
        if (c.control) {
            // Control goes down first and up last. Its own press has no Control in the state and
            // its release has it, because the state is the one from before each event.
            expected.insert(expected.begin(), {KeyPress, XK_Control_L, false});
            expected.push_back({KeyRelease, XK_Control_L, true});
        }
        EXPECT_EQ(keyEvents(), expected) << c.name;
    }
    // Names match exactly, so a capitalised name is refused and sends no key at all.
    EXPECT_FALSE(input->key(QStringLiteral("Enter")));
    EXPECT_TRUE(keyEvents().empty());
    // An empty keysDown shows that no key was left pressed.
    EXPECT_TRUE(window->keysDown().empty());
}

TEST_F(X11InputTest, ShortcutsAreControlWithTheLetter) {
    for (const char* letter : {"a", "c", "x", "v"}) {
        input->shortcut(QString::fromLatin1(letter));
        // Lowercase Latin keysyms equal their ASCII codes, so the letter's byte is its keysym.
        const KeySym keysym = static_cast<KeySym>(letter[0]);
        const std::vector<KeyEvent> expected = {{KeyPress, XK_Control_L, false},
                                                {KeyPress, keysym, true},
                                                {KeyRelease, keysym, true},
                                                {KeyRelease, XK_Control_L, true}};
        EXPECT_EQ(keyEvents(), expected) << letter;
    }
    // Only the letters a, c, x and v are sent as shortcuts; z and the capital A send nothing.
    input->shortcut(QStringLiteral("z"));
    input->shortcut(QStringLiteral("A"));
    EXPECT_TRUE(keyEvents().empty());
}

TEST_F(X11InputTest, TypesTextAsTheSameCharacters) {
    struct Case {
        QString text;
        QString typed;
    };
    const Case cases[] = {
        {QStringLiteral("Hello, World! 0123456789 ~`@#$%^&*()_+-=[]{}|\\;:'\",.<>/?"),
         QStringLiteral("Hello, World! 0123456789 ~`@#$%^&*()_+-=[]{}|\\;:'\",.<>/?")},
        {QStringLiteral("æøå ÆØÅ ß €"), QStringLiteral("æøå ÆØÅ ß €")},
        {QStringLiteral("G clef 𝄞, grin 😀, Ωμέγα"), QStringLiteral("G clef 𝄞, grin 😀, Ωμέγα")},
        {QStringLiteral("line\r\nnext\tcell\n"), QStringLiteral("line\nnext\tcell\n")},
        {utf16(u"lone\xD800 surrogate\xDC00"), QStringLiteral("lone surrogate")},
        {QString(), QString()},
    };
    // Characters that are missing from the layout are bound to spare keycodes while they are
    // typed. The map may go back only after more events, so the end of the test polls for it.
    const std::vector<KeySym> layout = window->keyboardMap();
    // Expected typing drops a \r before \n and drops lone surrogates, so "line\r\nnext" types as
    // "line\nnext".
    for (const Case& c : cases) {
        input->text(c.text);
        std::vector<XEvent> events = window->takeEvents();
        EXPECT_EQ(X11TestWindow::typedText(events), c.typed);
        EXPECT_TRUE(window->keysDown().empty()) << "a key stayed down";
    }
    EXPECT_TRUE(runUntil([&] { return window->keyboardMap() == layout; }))
        << "the keyboard map was not restored";
}

TEST_F(X11InputTest, TypesWhatTheLayoutHasWithItsOwnKeys) {
    const std::vector<KeySym> layout = window->keyboardMap();
    // "A" is Shift with the layout's own a key. Because keysyms are read from column 0, the A
    // press reads as XK_a.
    input->text(QStringLiteral("Ab"));
    std::vector<KeySym> pressed;
    for (XEvent& event : window->takeEvents()) {
        if (event.type == KeyPress) {
            pressed.push_back(XLookupKeysym(&event.xkey, 0));
        }
    }
    EXPECT_EQ(pressed, (std::vector<KeySym>{XK_Shift_L, XK_a, XK_b}));
    EXPECT_EQ(window->keyboardMap(), layout) << "no key was rebound";
}

TEST_F(X11InputTest, TypesTheRightCaseUnderCapsLockAndLeavesItOn) {
    Display* display = window->display();
    // Locks Caps Lock through the window's own connection; takeEvents then drops the events this
    // caused before typing starts.
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    window->takeEvents();
    input->text(QStringLiteral("aB1!æÆ€"));
    std::vector<XEvent> events = window->takeEvents();
    XkbStateRec state{};
    // The state is read before unlocking, so the check sees whether the input left Caps Lock on.
    XkbGetState(display, XkbUseCoreKbd, &state);
    // Unlocked so that later tests on the shared server start without Caps Lock.
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    window->takeEvents();
    EXPECT_EQ(X11TestWindow::typedText(events), QStringLiteral("aB1!æÆ€"));
    EXPECT_NE(state.locked_mods & LockMask, 0) << "Caps Lock was not locked again";
}

TEST_F(X11InputTest, MoreForeignCharactersThanSpareKeysStillRestoreTheMap) {
    // More distinct characters than a keyboard map has free keycodes, so keys are reused
    // within one call.
    QString text;
    // 300 distinct code points from U+4E00 upward; the test expects exactly one key press for
    // each.
    for (char32_t codePoint = 0x4e00; codePoint < 0x4e00 + 300; ++codePoint) {
        text += QString::fromUcs4(&codePoint, 1);
    }
    const std::vector<KeySym> layout = window->keyboardMap();
    input->text(text);
    int presses = 0;
    for (const XEvent& event : window->takeEvents()) {
        presses += event.type == KeyPress ? 1 : 0;
    }
    EXPECT_EQ(presses, 300);
    EXPECT_TRUE(window->keysDown().empty());
    EXPECT_TRUE(runUntil([&] { return window->keyboardMap() == layout; }));
}

TEST_F(X11InputTest, GivesSpareKeycodesBackWhenDestroyed) {
    const std::vector<KeySym> layout = window->keyboardMap();
    input->text(QStringLiteral("€ 𝄞"));
    window->takeEvents();
    // Characters outside the layout change the map while the input lives. Resetting the input must
    // put the map back at once, with no waiting.
    EXPECT_NE(window->keyboardMap(), layout);
    input.reset();
    EXPECT_EQ(window->keyboardMap(), layout);
}

TEST_F(X11InputTest, ReportsNothingMissing) {
    // The X11 input needs no permission: capture is allowed, there is no reason to report, and
    // requestPermission resolves to true.
    EXPECT_TRUE(input->screenCaptureAllowed());
    EXPECT_EQ(input->unavailableReason(), std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(input->requestPermission()));
}

TEST(X11InputConstruction, FailsWithoutADisplay) {
    // No server is expected on display :9999, so the constructor throws.
    EXPECT_THROW(X11Input(nullptr, X11Input::Options{":9999", 10ms}), std::runtime_error);
}

}  // namespace
}  // namespace quorva
