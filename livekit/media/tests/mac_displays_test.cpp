// The Mac's displays as capture screens, read from a stand-in CoreGraphics that answers as
// each test sets it.
#include "macos/mac_displays.h"
#include "media_error.h"

#include "fake_macos/fake_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorva::livekit::media {

// Lets gtest print a CaptureScreen in failure messages: id, quoted name, geometry origin and size,
// pixel size, and " primary" only when set, so a mismatch in EXPECT_EQ on screen lists shows which
// field differs.
void PrintTo(const CaptureScreen& s, std::ostream* out) {
    *out << s.id.toStdString() << " \"" << s.name.toStdString() << "\" " << s.geometry.x() << ","
         << s.geometry.y() << " " << s.geometry.width() << "x" << s.geometry.height() << " px "
         << s.sizePx.width() << "x" << s.sizePx.height() << (s.primary ? " primary" : "");
}

namespace {

// A substring search over the whole call log, so it only tells whether the call was made at all,
// not how often or in what order.
bool logged(const char* call) {
    return std::string(fake_log_text()).find(call) != std::string::npos;
}

// Two displays in the system's order: an external one (5), then the built-in main one (9).
void twoDisplays(bool allowed) {
    // Starts from a reset so each test sees only the answers set here, whatever an earlier test
    // set.
    fake_reset();
    fake_set("CGPreflightScreenCaptureAccess", allowed ? 1 : 0);
    fake_set("displays.count", 2);
    fake_set("displays.0", 5);
    fake_set("displays.1", 9);
    // Display 9 reports pixels twice its bounds (3024x1964 for 1512x982); display 5 gets no pixel
    // size, and the listing test expects its sizePx to equal its 1920x1080 bounds.
    fake_set("display", 9);
    fake_set("bounds.9.width", 1512);
    fake_set("bounds.9.height", 982);
    fake_set("pixels.9.width", 3024);
    fake_set("pixels.9.height", 1964);
    // Display 5 starts where display 9 ends (x 1512 is 9's width) and reaches 98 above it.
    fake_set("bounds.5.x", 1512);
    fake_set("bounds.5.y", -98);
    fake_set("bounds.5.width", 1920);
    fake_set("bounds.5.height", 1080);
}

TEST(MacDisplays, ListsNothingWhileScreenRecordingIsNotAllowed) {
    twoDisplays(false);
    const MacDisplays displays(FAKE_COREGRAPHICS);
    EXPECT_FALSE(displays.captureAllowed());
    EXPECT_TRUE(displays.screens().empty());
    // The preflight only: listing never makes the system ask the user.
    EXPECT_FALSE(logged("CGRequestScreenCaptureAccess"));
    EXPECT_FALSE(logged("CGGetActiveDisplayList"));
}

TEST(MacDisplays, ListsTheActiveDisplaysMainFirstByTheirNumbers) {
    twoDisplays(true);
    const MacDisplays displays(FAKE_COREGRAPHICS);
    const std::vector<CaptureScreen> expected{
        {"9", "Display 9", QRect(0, 0, 1512, 982), QSize(3024, 1964), true},
        {"5", "Display 5", QRect(1512, -98, 1920, 1080), QSize(1920, 1080), false},
    };
    EXPECT_EQ(displays.screens(), expected);
}

TEST(MacDisplays, EveryListedIdIsOneTheCaptureFinds) {
    twoDisplays(true);
    const MacDisplays displays(FAKE_COREGRAPHICS);
    struct Case {
        const char* id;
        std::optional<int> index;  // AVFoundation's screen index: the system's order
    };
    // The index follows the system's list, so 5 is 0 and 9 is 1 even though screens() puts 9
    // first; ids not in that list, including "main", give no index.
    const Case cases[] = {
        {"9", 1}, {"5", 0}, {"7", std::nullopt}, {"main", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(displays.indexOf(QString::fromLatin1(c.id)), c.index) << c.id;
    }
    for (const CaptureScreen& screen : displays.screens()) {
        EXPECT_TRUE(displays.indexOf(screen.id).has_value()) << screen.id.toStdString();
    }
}

TEST(MacDisplays, AFailedDisplayListIsNoScreen) {
    twoDisplays(true);
    // With the display list failing, both the listing and every lookup come back empty instead of
    // throwing.
    fake_set("CGGetActiveDisplayList.error", 1001);
    const MacDisplays displays(FAKE_COREGRAPHICS);
    EXPECT_TRUE(displays.screens().empty());
    EXPECT_EQ(displays.indexOf(QStringLiteral("9")), std::nullopt);
}

TEST(MacDisplays, AMissingLibraryIsAMediaError) {
    // A library path that cannot be loaded fails in the constructor, before any screen is asked
    // for.
    EXPECT_THROW(MacDisplays("/nonexistent/CoreGraphics"), MediaError);
}

}  // namespace
}  // namespace quorva::livekit::media
