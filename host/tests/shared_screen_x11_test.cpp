// Two monitors side by side on a real X server, the right one primary and so the one the
// session shares: the screens the host lists are the ones the capture accepts, the
// supporter's taps land on the shared monitor, the pointer dot shows there, and the
// own-window test measures the window against it.
#include "input/testing/xvfb_monitors.h"
#include "input/testing/xvfb_server.h"
#include "input/x11/x11_input.h"
#include "method_channels.h"
#include "platform/qt/screen_frame.h"
#include "plugins/room_client.h"
#include "pointer_channel.h"
#include "pointer_overlay.h"
#include "screen_capture.h"
#include "session/fake/fake_services.h"
#include "ui/control_dialog.h"
#include "ui/qt_window_service.h"
#include "ui/support_app.h"
#include "x11_app_settle.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

// Xlib's macros (None, Bool) must come after GoogleTest.
#include "x11_test_window.h"

using namespace Qt::Literals::StringLiterals;

namespace quorva {
namespace {

const QRect leftMonitor(0, 0, 1280, 800);
const QRect rightMonitor(1280, 0, 1280, 800);  // primary: the shared one

std::optional<test::XvfbServer> xvfb;

using test::noUpdate;
using test::settle;

std::shared_ptr<ScreenMedia> hostScreens() {
    PluginRegistry registry;
    host::registerRoomClient(registry);
    return registry.find<PluginRole::screens>();
}

std::vector<CaptureSource> listed(ScreenMedia& media) {
    std::optional<std::vector<CaptureSource>> sources;
    [](ScreenMedia& m, std::optional<std::vector<CaptureSource>>& out) -> QCoro::Task<> {
        out = co_await m.screenSources();
    }(media, sources);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sources.has_value(); }, 5000));
    return sources.value_or(std::vector<CaptureSource>{});
}

TEST(SharedScreen, TheHostsScreensAreTheOnesTheCaptureAccepts) {
    const auto media = hostScreens();
    ASSERT_NE(media, nullptr);
    const std::vector<CaptureSource> sources = listed(*media);
    struct Row {
        const char* id;
        QRect geometry;
        bool primary;
    };
    // The primary monitor first: the session shares the first.
    const Row rows[] = {{"RIGHT", rightMonitor, true}, {"LEFT", leftMonitor, false}};
    ASSERT_EQ(sources.size(), std::size(rows));
    const auto capture = livekit::media::ScreenCapture::create();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const CaptureSource& source = sources[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(source.id, QString::fromLatin1(row.id));
        EXPECT_EQ(source.geometry, row.geometry);
        EXPECT_EQ(source.sizePx, row.geometry.size());
        EXPECT_EQ(source.primary, row.primary);
        // The capture finds the screen by the host's id, at the listed size.
        const livekit::media::ScreenSource captured = capture->createSource(source.id, 30);
        ASSERT_TRUE(captured.element != nullptr);
        // Started and stopped: ximagesrc gives back what its caps query opened only then.
        gst_element_set_state(captured.element.get(), GST_STATE_READY);
        gst_element_set_state(captured.element.get(), GST_STATE_NULL);
        EXPECT_EQ(QSize(captured.widthPx, captured.heightPx), source.sizePx);
        // And Qt has a screen at that place, the frame the dot and the window are placed on.
        EXPECT_EQ(logicalScreenFrame(source.geometry), row.geometry);
    }
    EXPECT_THROW(capture->createSource(u"HDMI-9"_s, 30), std::exception);
}

/// The App on the session fakes, but with the host's screens, the real X11 input and the
/// real pointer overlay behind the pointer channel.
class Stage {
public:
    Stage() {
        world_->downloads->downloadsPath = downloads_.path();
        channels_.setHandler(QString::fromLatin1(host::pointerChannelName),
                             [this](const QString& method, const QVariant& arguments,
                                    const host::MethodChannels::Reply& reply) {
                                 host::handlePointerCall(overlay_, method, arguments, reply);
                             });
        windows_ = std::make_shared<QtWindowService>(&window_);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        HomeScreenServices services;
        services.windows = windows_;
        services.createSession = [this](OwnWindow ownWindow) {
            SessionServices session = world_->services();
            session.media = hostScreens();
            session.input = std::make_unique<X11Input>(
                &channels_, X11Input::Options{xvfb->displayName(), std::chrono::milliseconds(10)});
            return std::make_unique<SupportSession>(std::move(session), std::move(ownWindow));
        };
        services.newerVersion = [] { return noUpdate(); };
        services.openUrl = [](const QUrl&) {};
        // The window starts on the shared monitor (Qt's primary screen may be the other).
        window_.setScreen(QGuiApplication::screenAt(rightMonitor.center()));
        app_ = new SupportApp(S::english(), std::move(services), ThemeMode::light, &window_);
        layout->addWidget(app_);
        windows_->waitUntilReadyToShow(WindowOptions{QSizeF(460, 600), Placement::centered,
                                                     QSizeF(380, 200), u"quorva Support"_s});
        windows_->show();
        settle();
    }

    QWidget& window() { return window_; }
    SupportSession& session() { return app_->home().session(); }
    fake::FakeRoom& room() { return *world_->rooms->last(); }
    host::PointerOverlay& overlay() { return overlay_; }

    /// Delivers a message from the supporter; returns its id.
    std::string send(std::string_view type, const protocol::Json& fields) {
        const protocol::Json message = protocol::makeMessage(type, fields);
        room().deliverMessage(message, u"agent-7"_s);
        settle();
        return message["id"].get<std::string>();
    }
    /// The "error" of the ack of `id` ("" when it succeeded), once it came.
    std::optional<std::string> ack(const std::string& id) {
        std::optional<std::string> result;
        // None when no ack came: the caller's comparison fails.
        [[maybe_unused]] const bool came = QTest::qWaitFor(
            [&] {
                settle();
                for (const protocol::Json& ack : room().sent("ack")) {
                    if (ack["ref"] == id) {
                        result = ack.value("error", "");
                        return true;
                    }
                }
                return false;
            },
            5000);
        return result;
    }
    void goLiveWithControl() {
        session().start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session().phase() == Phase::waiting; }, 5000))
            << session().error().value_or(u""_s).toStdString();
        room().join(u"agent-7"_s);
        send("control_request", {{"scope", "device"}});
        ASSERT_NE(app_->home().dialog(), nullptr);
        app_->home().dialog()->allowButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session().grants().device; }, 5000));
    }

private:
    QTemporaryDir downloads_;
    std::unique_ptr<fake::FakeWorld> world_ = std::make_unique<fake::FakeWorld>();
    host::MethodChannels channels_;
    host::PointerOverlay overlay_;
    QWidget window_;
    std::shared_ptr<QtWindowService> windows_;
    SupportApp* app_ = nullptr;
};

TEST(SharedScreen, TheSupportersPositionsAreOnTheSharedMonitor) {
    // A window that fills the shared monitor, beneath the App's window.
    test::X11TestWindow target(xvfb->displayName(), rightMonitor);
    Stage stage;
    stage.goLiveWithControl();

    // The supporter is told the shared monitor's size.
    const auto screens = stage.room().sent("screen");
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens.back()["w"], 1280);
    EXPECT_EQ(screens.back()["h"], 800);

    // The App's window sits on the shared monitor: a tap on it is refused.
    const QRect frame = stage.window().frameGeometry();
    ASSERT_TRUE(rightMonitor.contains(frame)) << frame.x() << "," << frame.y();
    const QPointF inside = QPointF(frame.center() - rightMonitor.topLeft());
    target.takeEvents();
    EXPECT_EQ(stage.ack(stage.send("tap", {{"x", inside.x() / 1280}, {"y", inside.y() / 800}})),
              "sdk_ui");

    // A tap elsewhere lands at the same point of the window on the shared monitor.
    target.takeEvents();
    EXPECT_EQ(stage.ack(stage.send("tap", {{"x", 0.25}, {"y", 0.625}})), "");
    std::optional<QPoint> pressed;
    for (const XEvent& event : target.takeEvents()) {
        if (event.type == ButtonPress) {
            pressed = QPoint(event.xbutton.x, event.xbutton.y);
        }
    }
    ASSERT_TRUE(pressed.has_value()) << "the tap did not reach the window on the shared monitor";
    EXPECT_LE(std::abs(pressed->x() - 320), 2) << pressed->x();
    EXPECT_LE(std::abs(pressed->y() - 500), 2) << pressed->y();

    // The pointer dot shows at the same point of the shared monitor.
    EXPECT_EQ(stage.ack(stage.send("pointer", {{"x", 0.75}, {"y", 0.25}})), "");
    QWidget* dot = stage.overlay().window();
    ASSERT_NE(dot, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dot->isVisible(); }, 5000));
    const QPoint centre = dot->geometry().center();
    EXPECT_LE(std::abs(centre.x() - (1280 + 960)), 2) << centre.x();
    EXPECT_LE(std::abs(centre.y() - 200), 2) << centre.y();
}

}  // namespace
}  // namespace quorva

int main(int argc, char** argv) {
    namespace support = quorva::test;
    auto& xvfb = quorva::xvfb;
    xvfb.emplace(2560, 800);
    // The left monitor takes the server's one output, so that output is no third screen.
    support::setMonitor(xvfb->displayName(), u"LEFT"_s, quorva::leftMonitor, support::Primary::no,
                        support::TakesOutput::yes);
    support::setMonitor(xvfb->displayName(), u"RIGHT"_s, quorva::rightMonitor,
                        support::Primary::yes);
    xvfb->makeDefaultDisplay();
    gst_init(&argc, &argv);
    int status = 0;
    {
        QApplication app(argc, argv);
        quorva::fonts::load();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    xvfb.reset();
    return status;
}
