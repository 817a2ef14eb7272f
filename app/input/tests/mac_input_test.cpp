#include "input/macos/mac_input.h"

#include "fake_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string_view>

namespace quorva {
namespace {

using test::calls;
using test::DisplayQueries;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A string of raw UTF-16 units, stray surrogates included.
QString utf16(std::u16string_view units) {
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

class MacInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        fake_reset();
    }

    // The click states set on mouse events, in order.
    static std::vector<int> clickStates() {
        std::vector<int> states;
        const std::regex field(R"(CGEventSetIntegerValueField h\d+ field=1 value=(\d+))");
        for (const std::string& line : calls()) {
            std::smatch match;
            if (std::regex_match(line, match, field)) {
                states.push_back(std::stoi(match[1]));
            }
        }
        return states;
    }

    // The type and button of every mouse event created, as "type/button".
    static std::vector<std::string> mouseEvents() {
        std::vector<std::string> events;
        const std::regex created(
            R"(CGEventCreateMouseEvent source=null type=(\d) .* button=(\d) .*)");
        for (const std::string& line : calls()) {
            std::smatch match;
            if (std::regex_match(line, match, created)) {
                events.push_back(match[1].str() + "/" + match[2].str());
            }
        }
        return events;
    }

    qint64 nowMs = 1'700'000'000'000;
    MacInput input{nullptr, test::fakeInputLibraries(), [this] { return nowMs; }};
};

TEST_F(MacInputTest, AClickIsAMoveAPressAndARelease) {
    input.click(0.5, 0.5);
    EXPECT_THAT(calls(),
                ElementsAre("CGEventCreateMouseEvent source=null type=5 x=720 y=450 button=0 -> h1",
                            "CGEventPost tap=0 h1", "CFRelease h1",
                            "CGEventCreateMouseEvent source=null type=1 x=720 y=450 button=0 -> h2",
                            "CGEventSetIntegerValueField h2 field=1 value=1",
                            "CGEventPost tap=0 h2", "CFRelease h2",
                            "CGEventCreateMouseEvent source=null type=2 x=720 y=450 button=0 -> h3",
                            "CGEventSetIntegerValueField h3 field=1 value=1",
                            "CGEventPost tap=0 h3", "CFRelease h3"));
}

TEST_F(MacInputTest, PressesWithinHalfASecondCountAsMultiClicks) {
    struct Case {
        std::vector<qint64> gapsMs;  // before each click after the first
        std::vector<int> states;     // press and release of each click
    };
    const Case cases[] = {
        {{499}, {1, 1, 2, 2}},
        {{500}, {1, 1, 1, 1}},
        {{100, 100}, {1, 1, 2, 2, 3, 3}},
        {{100, 600}, {1, 1, 2, 2, 1, 1}},
    };
    for (const Case& c : cases) {
        nowMs += 10'000;
        fake_reset();
        input.click(0.1, 0.1);
        for (qint64 gapMs : c.gapsMs) {
            nowMs += gapMs;
            input.click(0.1, 0.1);
        }
        EXPECT_EQ(clickStates(), c.states) << "first gap " << c.gapsMs.front();
    }
}

TEST_F(MacInputTest, TheFirstPressIsASingleClickEvenEarlyInTheEpoch) {
    nowMs = 100;
    MacInput early(nullptr, test::fakeInputLibraries(), [this] { return nowMs; });
    early.click(0.1, 0.1);
    EXPECT_EQ(clickStates(), (std::vector<int>{1, 1}));
}

TEST_F(MacInputTest, ARightPressContinuesALeftClick) {
    input.click(0.1, 0.1);
    nowMs += 100;
    input.button(MouseButton::right, true, 0.1, 0.1);
    EXPECT_EQ(clickStates(), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(mouseEvents().back(), "3/1");
}

TEST_F(MacInputTest, MovesDragWithTheButtonsHeld) {
    struct Case {
        bool left, right;
        const char* event;
    };
    const Case cases[] = {
        {false, false, "5/0"}, {true, false, "6/0"}, {false, true, "7/1"}, {true, true, "6/1"}};
    for (const Case& c : cases) {
        input.button(MouseButton::left, c.left, 0, 0);
        input.button(MouseButton::right, c.right, 0, 0);
        fake_reset();
        input.move(0.5, 0.5);
        EXPECT_THAT(mouseEvents(), ElementsAre(c.event)) << c.left << c.right;
    }
}

TEST_F(MacInputTest, ReleasingAButtonNotHeldStillPostsAndClearsIt) {
    input.button(MouseButton::left, false, 0.5, 0.5);
    input.move(0.5, 0.5);
    EXPECT_THAT(mouseEvents(), ElementsAre("2/0", "5/0"));
}

TEST_F(MacInputTest, PositionsScaleOverTheMainDisplayAtEveryEvent) {
    struct Case {
        double originX, originY, width, height;
        double x, y;
        const char* position;
    };
    const Case cases[] = {
        {0, 0, 1440, 900, 0.5, 0.5, "x=720 y=450"},
        {0, 0, 1440, 900, 1, 1, "x=1440 y=900"},  // the outer edge, not clamped
        {0, 0, 1440, 900, 0, 0, "x=0 y=0"},
        {100, 50, 800, 600, 0.25, 0.5, "x=300 y=350"},
        {0, 0, 1280, 800, 1.5, -0.25, "x=1920 y=-200"},
    };
    for (const Case& c : cases) {
        fake_reset();
        fake_set("display", 7);
        fake_set("bounds.x", c.originX);
        fake_set("bounds.y", c.originY);
        fake_set("bounds.width", c.width);
        fake_set("bounds.height", c.height);
        input.move(c.x, c.y);
        const std::vector<std::string> log = calls(DisplayQueries::show);
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[0], "CGMainDisplayID -> 7");
        EXPECT_EQ(log[1], "CGDisplayBounds 7");
        EXPECT_EQ(log[2], std::string("CGEventCreateMouseEvent source=null type=5 ") + c.position +
                              " button=0 -> h1");
    }
}

TEST_F(MacInputTest, ScrollMovesThenPostsRoundedInvertedPixelDeltas) {
    struct Case {
        double dx, dy;
        const char* wheels;
    };
    const Case cases[] = {
        {0.5, -2.4, "wheel1=2 wheel2=-1 wheel3=0"},
        {-0.5, 2.5, "wheel1=-3 wheel2=1 wheel3=0"},
        {0.49, -0.49, "wheel1=0 wheel2=0 wheel3=0"},
        {-10000, 10000, "wheel1=-10000 wheel2=10000 wheel3=0"},
    };
    for (const Case& c : cases) {
        fake_reset();
        input.scroll(0.5, 0.5, c.dx, c.dy);
        EXPECT_THAT(calls(), ElementsAre("CGEventCreateMouseEvent source=null type=5 x=720 y=450 "
                                         "button=0 -> h1",
                                         "CGEventPost tap=0 h1", "CFRelease h1",
                                         std::string("CGEventCreateScrollWheelEvent2 source=null "
                                                     "units=0 count=2 ") +
                                             c.wheels + " -> h2",
                                         "CGEventPost tap=0 h2", "CFRelease h2"))
            << c.dx << ", " << c.dy;
    }
}

// The press and release of one key, with the flags set on both.
std::vector<std::string> keyStroke(int keyCode, unsigned long long flags, int firstHandle = 1) {
    std::vector<std::string> lines;
    int handle = firstHandle;
    for (int down : {1, 0}) {
        const std::string h = "h" + std::to_string(handle++);
        lines.push_back("CGEventCreateKeyboardEvent source=null key=" + std::to_string(keyCode) +
                        " down=" + std::to_string(down) + " -> " + h);
        lines.push_back("CGEventSetFlags " + h + " flags=" + std::to_string(flags));
        lines.push_back("CGEventPost tap=0 " + h);
        lines.push_back("CFRelease " + h);
    }
    return lines;
}

TEST_F(MacInputTest, NamedKeysPostTheirKeyCodeWithExactlyTheirFlags) {
    struct Case {
        const char* name;
        int keyCode;
        unsigned long long flags;
    };
    const Case cases[] = {
        {"backspace", 51, 0},
        {"delete", 117, 0},
        {"enter", 36, 0},
        {"tab", 48, 0},
        {"escape", 53, 0},
        {"left", 123, 0},
        {"right", 124, 0},
        {"up", 126, 0},
        {"down", 125, 0},
        {"home", 123, 1048576},
        {"end", 124, 1048576},
        {"word_left", 123, 524288},
        {"word_right", 124, 524288},
        {"word_backspace", 51, 524288},
    };
    for (const Case& c : cases) {
        fake_reset();
        EXPECT_TRUE(input.key(QString::fromLatin1(c.name)));
        EXPECT_EQ(calls(), keyStroke(c.keyCode, c.flags)) << c.name;
    }
}

TEST_F(MacInputTest, UnknownKeyNamesPostNothing) {
    for (const char* name : {"Enter", "HOME", "", "f1", "enter "}) {
        EXPECT_FALSE(input.key(QString::fromLatin1(name))) << name;
    }
    EXPECT_THAT(calls(DisplayQueries::show), IsEmpty());
}

TEST_F(MacInputTest, ShortcutsAreCommandWithTheLetter) {
    struct Case {
        const char* letter;
        int keyCode;
    };
    for (const Case& c : {Case{"a", 0}, Case{"c", 8}, Case{"x", 7}, Case{"v", 9}}) {
        fake_reset();
        input.shortcut(QString::fromLatin1(c.letter));
        EXPECT_EQ(calls(), keyStroke(c.keyCode, 1048576)) << c.letter;
    }
    fake_reset();
    for (const char* letter : {"z", "A", "ac", ""}) {
        input.shortcut(QString::fromLatin1(letter));
    }
    EXPECT_THAT(calls(DisplayQueries::show), IsEmpty());
}

// The Unicode strings of the key events that text posts, as "down:units".
std::vector<std::string> typedUnits() {
    std::vector<std::string> typed;
    const std::regex created(R"(CGEventCreateKeyboardEvent source=null key=0 down=(\d) -> (h\d+))");
    const std::regex unicode(R"(CGEventKeyboardSetUnicodeString (h\d+) length=(\d) units=(.*))");
    std::string down;
    for (const std::string& line : calls()) {
        std::smatch match;
        if (std::regex_match(line, match, created)) {
            down = match[1];
        } else if (std::regex_match(line, match, unicode)) {
            EXPECT_EQ(std::stoul(match[2]), match[3].str().size() == 4 ? 1u : 2u);
            typed.push_back(down + ":" + match[3].str());
        }
    }
    return typed;
}

TEST_F(MacInputTest, TextPostsOnePressAndReleasePerCharacter) {
    struct Case {
        QString text;
        std::vector<std::string> typed;
    };
    const Case cases[] = {
        {QStringLiteral("ab"), {"1:0061", "0:0061", "1:0062", "0:0062"}},
        {QStringLiteral("😀"), {"1:D83D,DE00", "0:D83D,DE00"}},
        {QStringLiteral("é€"), {"1:00E9", "0:00E9", "1:20AC", "0:20AC"}},
        // Stray surrogates go alone, and never take the next character with them.
        {utf16(u"\xDE00x"), {"1:DE00", "0:DE00", "1:0078", "0:0078"}},
        {utf16(u"a\xD83D"), {"1:0061", "0:0061", "1:D83D", "0:D83D"}},
        {utf16(u"\xD83Dx"), {"1:D83D", "0:D83D", "1:0078", "0:0078"}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        fake_reset();
        input.text(c.text);
        EXPECT_EQ(typedUnits(), c.typed);
        for (const std::string& line : calls()) {
            EXPECT_FALSE(line.starts_with("CGEventSetFlags")) << "text events carry no flags";
        }
    }
}

TEST_F(MacInputTest, TextEventsArePostedOneByOne) {
    input.text(QStringLiteral("a"));
    EXPECT_THAT(calls(), ElementsAre("CGEventCreateKeyboardEvent source=null key=0 down=1 -> h1",
                                     "CGEventKeyboardSetUnicodeString h1 length=1 units=0061",
                                     "CGEventPost tap=0 h1", "CFRelease h1",
                                     "CGEventCreateKeyboardEvent source=null key=0 down=0 -> h2",
                                     "CGEventKeyboardSetUnicodeString h2 length=1 units=0061",
                                     "CGEventPost tap=0 h2", "CFRelease h2"));
}

// Every event created is posted once and then released once, right after.
void expectEachEventPostedAndReleased(const std::string& operation) {
    const std::regex created(R"(CGEventCreate\w+ .* -> (h\d+))");
    const std::vector<std::string> log = calls();
    int events = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(log[i], match, created)) {
            continue;
        }
        ++events;
        const std::string handle = match[1];
        size_t post = i + 1;
        while (post < log.size() && !log[post].starts_with("CGEventPost")) {
            ++post;
        }
        ASSERT_LT(post + 1, log.size()) << operation;
        EXPECT_EQ(log[post], "CGEventPost tap=0 " + handle) << operation;
        EXPECT_EQ(log[post + 1], "CFRelease " + handle) << operation;
    }
    const auto count = [&](const char* prefix) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_GT(events, 0) << operation;
    EXPECT_EQ(count("CGEventPost"), events) << operation;
    EXPECT_EQ(count("CFRelease"), events) << operation;
}

const std::vector<std::pair<std::string, std::function<void(MacInput&)>>> operations = {
    {"move", [](MacInput& input) { input.move(0.3, 0.4); }},
    {"button", [](MacInput& input) { input.button(MouseButton::right, true, 0.3, 0.4); }},
    {"click", [](MacInput& input) { input.click(0.3, 0.4, MouseButton::right); }},
    {"scroll", [](MacInput& input) { input.scroll(0.3, 0.4, 3, 4); }},
    {"key", [](MacInput& input) { input.key(QStringLiteral("word_left")); }},
    {"shortcut", [](MacInput& input) { input.shortcut(QStringLiteral("c")); }},
    {"text", [](MacInput& input) { input.text(utf16(u"a😀\xDC00")); }},
};

TEST_F(MacInputTest, EveryEventCreatedIsPostedAndReleased) {
    for (const auto& [name, operation] : operations) {
        fake_reset();
        operation(input);
        expectEachEventPostedAndReleased(name);
    }
}

TEST_F(MacInputTest, AnEventTheSystemDoesNotCreateIsNeitherPostedNorReleased) {
    fake_set("null_events", 1);
    for (const auto& [name, operation] : operations) {
        operation(input);
    }
    for (const std::string& line : calls()) {
        EXPECT_TRUE(line.starts_with("CGEventCreate")) << line;
    }
}

TEST_F(MacInputTest, ScreenCaptureAsksOnlyAfterAFailedPreflight) {
    struct Case {
        int preflight, request;
        bool allowed;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {1, 0, true, {"CGPreflightScreenCaptureAccess -> 1"}},
        {0, 1, true, {"CGPreflightScreenCaptureAccess -> 0", "CGRequestScreenCaptureAccess -> 1"}},
        {0, 0, false, {"CGPreflightScreenCaptureAccess -> 0", "CGRequestScreenCaptureAccess -> 0"}},
    };
    for (const Case& c : cases) {
        fake_reset();
        fake_set("CGPreflightScreenCaptureAccess", c.preflight);
        fake_set("CGRequestScreenCaptureAccess", c.request);
        EXPECT_EQ(input.screenCaptureAllowed(), c.allowed);
        EXPECT_EQ(calls(), c.log);
    }
}

TEST_F(MacInputTest, UnavailableExactlyWhileNotTrusted) {
    fake_set("AXIsProcessTrusted", 1);
    EXPECT_EQ(input.unavailableReason(), std::nullopt);
    fake_set("AXIsProcessTrusted", 0);
    EXPECT_EQ(input.unavailableReason(), QStringLiteral("accessibility_off"));
    fake_set("AXIsProcessTrusted", 1);
    EXPECT_EQ(input.unavailableReason(), std::nullopt);
}

TEST_F(MacInputTest, RequestingPermissionWhenTrustedBuildsNoDictionary) {
    fake_set("AXIsProcessTrusted", 1);
    EXPECT_TRUE(QCoro::waitFor(input.requestPermission()));
    EXPECT_THAT(calls(), ElementsAre("AXIsProcessTrusted -> 1"));
}

TEST_F(MacInputTest, RequestingPermissionPromptsWithAOneEntryDictionaryAndReleasesIt) {
    for (int answer : {0, 1}) {
        fake_reset();
        fake_set("AXIsProcessTrusted", 0);
        fake_set("AXIsProcessTrustedWithOptions", answer);
        EXPECT_EQ(QCoro::waitFor(input.requestPermission()), answer == 1);
        EXPECT_THAT(calls(),
                    ElementsAre("AXIsProcessTrusted -> 0",
                                "CFDictionaryCreate allocator=null keys=[promptKey] "
                                "values=[booleanTrue] count=1 keyCallBacks=keyCallBacks "
                                "valueCallBacks=valueCallBacks -> h1",
                                "AXIsProcessTrustedWithOptions h1 -> " + std::to_string(answer),
                                "CFRelease h1"));
    }
}

TEST(MacInputConstruction, FailsWithNothingBoundWhenASymbolOrLibraryIsMissing) {
    struct Case {
        const char* missing;
        MacInputLibraries libraries;
    };
    const MacInputLibraries good = test::fakeInputLibraries();
    const Case cases[] = {
        {"CGEventPost",
         {FAKE_COREGRAPHICS_WITHOUT_POST, good.coreFoundation, good.applicationServices}},
        {"kAXTrustedCheckOptionPrompt",
         {good.coreGraphics, good.coreFoundation, FAKE_APPSERVICES_WITHOUT_PROMPT_KEY}},
        {"/nonexistent/AS", {good.coreGraphics, good.coreFoundation, "/nonexistent/AS"}},
    };
    for (const Case& c : cases) {
        fake_reset();
        try {
            MacInput input(nullptr, c.libraries);
            ADD_FAILURE() << "constructed without " << c.missing;
        } catch (const LibraryError& error) {
            EXPECT_NE(std::string(error.what()).find(c.missing), std::string::npos) << error.what();
        }
        EXPECT_THAT(calls(DisplayQueries::show), IsEmpty()) << c.missing;
    }
}

}  // namespace
}  // namespace quorva
