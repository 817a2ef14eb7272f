// The session on a Mac's screens, with the stand-in system libraries: the screen-recording
// permission decides whether there is anything to share, and the shared id is one that the
// capture finds.
#include "capture_screen_media.h"
#include "input/macos/mac_input.h"
#include "macos/mac_displays.h"
#include "media_error.h"
#include "screen_capture.h"
#include "session/fake/fake_services.h"
#include "session/support_session.h"

#include "fake_macos/fake_log.h"
#include "test_support/event_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace quorva::livekit {
namespace {

// The capture's listing on a Mac; what it captures is not tried here (AVFoundation).
class MacListing final : public media::ScreenCapture {
public:
    std::vector<media::CaptureScreen> screens() override { return displays.screens(); }
    media::ScreenSource createSource(const QString&, int) override {
        throw media::MediaError("AVFoundation is not here");
    }
    media::MacDisplays displays{FAKE_COREGRAPHICS};
};

struct Case {
    const char* name;
    bool preflight;
    bool request;
    int displays;
    const char* error;  // empty: the session goes live
    const char* sharedId;
};

class MacScreens : public ::testing::TestWithParam<Case> {};

TEST_P(MacScreens, PermissionAndDisplaysDecideTheStart) {
    const Case& c = GetParam();
    fake_reset();
    fake_set("CGPreflightScreenCaptureAccess", c.preflight ? 1 : 0);
    fake_set("CGRequestScreenCaptureAccess", c.request ? 1 : 0);
    fake_set("displays.count", c.displays);
    fake_set("displays.0", 4);
    fake_set("displays.1", 3);
    fake_set("display", 3);  // the main display is second in the system's list
    fake_set("pixels.3.width", 2880);
    fake_set("pixels.3.height", 1800);

    fake::FakeWorld world;
    SessionServices services = world.services();
    services.input = std::make_unique<MacInput>(
        nullptr, MacInputLibraries{FAKE_COREGRAPHICS, FAKE_COREFOUNDATION, FAKE_APPSERVICES});
    auto capture = std::make_shared<MacListing>();
    services.media = std::make_shared<CaptureScreenMedia>(capture);
    SupportSession session(std::move(services), nullptr);

    // The screens are listed on a thread of their own, so the start completes in the loop.
    ASSERT_TRUE(test::run(session.start()).completed);
    // The system is asked (and may ask the user) only when the preflight says no.
    const std::string log = fake_log_text();
    EXPECT_EQ(log.find("CGRequestScreenCaptureAccess") != std::string::npos, !c.preflight);
    if (*c.error != '\0') {
        EXPECT_EQ(session.phase(), Phase::idle);
        EXPECT_EQ(session.error(), QString::fromLatin1(c.error));
        EXPECT_EQ(world.service->creates, 0);
        return;
    }
    ASSERT_EQ(session.phase(), Phase::waiting) << session.error().value_or("").toStdString();
    const auto room = world.rooms->last();
    ASSERT_TRUE(room && room->trackOptions);
    // The main display is shared, by an id the capture finds it by.
    EXPECT_EQ(room->trackOptions->sourceId, QString::fromLatin1(c.sharedId));
    EXPECT_EQ(capture->displays.indexOf(room->trackOptions->sourceId), 1);
    const auto screens = room->sent("screen");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0]["w"], 2880);
    EXPECT_EQ(screens[0]["h"], 1800);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacScreens,
    ::testing::Values(Case{"NotAllowed", false, false, 2, "screen_recording_off", ""},
                      // The system's request comes back true only after the user switched it on in
                      // the settings; the preflight then agrees.
                      Case{"AllowedNoDisplay", true, false, 0, "no_screen", ""},
                      Case{"Allowed", true, false, 2, "", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorva::livekit
