// Screen capture on Wayland through the real desktop portal, PipeWire and GStreamer, in a
// headless GNOME session of the test's own (wayland-session.sh runs this program): what a
// window shows comes out of the VP8 decoder, the person's choice is remembered, a refusal
// is a clear failure.
#include "media_error.h"
#include "portal/portal_screen_capture.h"
#include "portal/portal_screen_cast.h"
#include "screen_stream.h"
#include "start_and_wait.h"
#include "video_decoder.h"

#include "pattern_window_process.h"
#include "portal_dialog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <thread>

namespace quorva::livekit::media {
namespace {

using test::DialogAnswer;

constexpr auto dialogTimeout = 120s;

/// Lists the screens while a person answers the portal's dialog (if one comes).
struct Listing {
    std::vector<CaptureScreen> screens;
    bool dialogShown = false;
};
Listing listAnswering(ScreenCapture& capture, DialogAnswer answer,
                      std::chrono::milliseconds dialogWait) {
    std::atomic<bool> listed = false;
    auto person = std::async(std::launch::async, [&] {
        // Without a dialog, the listing ends first and the person has nothing to answer.
        const auto step = 2s;
        for (auto waited = 0s; waited < dialogWait && !listed; waited += step) {
            if (test::answerShareDialog(answer, step)) {
                return true;
            }
        }
        return false;
    });
    Listing listing;
    try {
        listing.screens = capture.screens();
    } catch (...) {
        listed = true;
        person.get();
        throw;
    }
    listed = true;
    listing.dialogShown = person.get();
    return listing;
}

TEST(PortalCapture, TheMonitorComesOutWholeAndIsSharedAgainWithoutAsking) {
    const test::PatternWindowProcess window;
    ASSERT_EQ(window.shownSize(), "1280x800");
    const QTemporaryDir config;
    const QString tokenPath = config.filePath(QStringLiteral("quorva/screen-cast-token"));
    const auto capture = portal::createPortalScreenCapture(portal::RestoreTokenStore(tokenPath));

    const Listing first = listAnswering(*capture, DialogAnswer::share, dialogTimeout);
    EXPECT_TRUE(first.dialogShown);
    ASSERT_EQ(first.screens.size(), 1U);
    EXPECT_EQ(first.screens.front().geometry, QRect(0, 0, 1280, 800));
    EXPECT_EQ(first.screens.front().sizePx, QSize(1280, 800));
    EXPECT_TRUE(first.screens.front().primary);
    {
        ScreenStream screen = createScreenStream(*capture, {.sourceId = first.screens.front().id});
        EXPECT_EQ(screen.sizePx, QSize(1280, 800));
        Decoder decoder(*screen.stream);
        startAndWait(*screen.stream);
        expectQuadrants(decoder, {1280, 800});
    }

    // The choice is kept for the owner's eyes only.
    ASSERT_TRUE(QFile::exists(tokenPath));
    EXPECT_EQ(QFile::permissions(tokenPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The next start shares the same monitor without a dialog (one that came anyway would
    // be refused, failing the listing).
    const Listing second = listAnswering(*capture, DialogAnswer::cancel, 10s);
    EXPECT_FALSE(second.dialogShown);
    ASSERT_EQ(second.screens.size(), 1U);
    EXPECT_EQ(second.screens.front().geometry, QRect(0, 0, 1280, 800));
    ScreenStream screen = createScreenStream(*capture, {.sourceId = second.screens.front().id});
    Decoder decoder(*screen.stream);
    startAndWait(*screen.stream);
    expectQuadrants(decoder, {1280, 800});
}

TEST(PortalCapture, ARefusedDialogIsTheDeclinedFailure) {
    const QTemporaryDir config;
    const auto capture = portal::createPortalScreenCapture(
        portal::RestoreTokenStore(config.filePath(QStringLiteral("screen-cast-token"))));
    try {
        listAnswering(*capture, DialogAnswer::cancel, dialogTimeout);
        FAIL() << "no error";
    } catch (const MediaError& error) {
        EXPECT_STREQ(error.what(), portal::shareDeclined);
    }
    EXPECT_FALSE(QFile::exists(config.filePath(QStringLiteral("screen-cast-token"))));
}

}  // namespace
}  // namespace quorva::livekit::media
