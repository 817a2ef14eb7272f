// The user interface on a real X server with the real window service: where the window
// goes and how big it is in each phase, and screenshots of every phase in light and dark.
#include "input/testing/xvfb_server.h"
#include "session/fake/fake_services.h"
#include "ui/control_dialog.h"
#include "ui/qt_window_service.h"
#include "ui/support_app.h"
#include "x11_app_settle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <X11/Xlib.h>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace quorva {
namespace {

using test::noUpdate;
using test::settle;

/// A main window holding the App on the session fakes.
class Stage {
public:
    // Builds the App on the fake world inside window_ with a fixed code for the next session, asks
    // the window service for a 460 x 600 centred window with a 380 x 200 minimum, then shows,
    // focuses and settles it so tests start from a drawn window.
    explicit Stage(ThemeMode mode) {
        world_->downloads->downloadsPath = downloads_.path();
        world_->service->next.code = u"K7Q2ZP"_s;
        windows_ = std::make_shared<QtWindowService>(&window_);
        auto* layout = new QVBoxLayout(&window_);
        // Zero margins make the window's size the App's size, which the geometry tests compare
        // exactly.
        layout->setContentsMargins(0, 0, 0, 0);
        HomeScreenServices services;
        services.windows = windows_;
        services.createSession = [this](OwnWindow ownWindow) {
            return std::make_unique<SupportSession>(world_->services(), std::move(ownWindow));
        };
        services.newerVersion = [] { return noUpdate(); };
        services.openUrl = [](const QUrl&) {};
        // Every settings page gets a link, so the screens that offer one can be drawn.
        services.settingsUrl = [](SettingsPage page) {
            return std::optional(macSettingsUrl(page));
        };
        // window_ owns the App as its parent; app_ is only a pointer to it.
        app_ = new SupportApp(S::english(), std::move(services), mode, &window_);
        layout->addWidget(app_);
        windows_->waitUntilReadyToShow(WindowOptions{QSizeF(460, 600), Placement::centered,
                                                     QSizeF(380, 200), u"quorva Support"_s});
        windows_->show();
        windows_->focus();
        settle();
    }

    QWidget& window() { return window_; }
    SupportSession& session() { return app_->home().session(); }
    fake::FakeWorld& world() { return *world_; }
    HomeScreen& home() { return app_->home(); }

    // Delivers a message from agent-7 in the latest fake room, then settles so the window has
    // reacted before the caller checks it.
    void send(std::string_view type, const protocol::Json& fields = protocol::Json::object()) {
        world_->rooms->last()->deliverMessage(protocol::makeMessage(type, fields), u"agent-7"_s);
        settle();
    }
    // The ASSERT returns only from this helper, so a missing dialog fails the test but lets it go
    // on.
    void answer(bool allow) {
        auto* dialog = home().dialog();
        ASSERT_NE(dialog, nullptr);
        (allow ? dialog->allowButton() : dialog->dontAllowButton())->click();
        settle();
    }
    void goLive() {
        session().start();
        settle();
    }
    void agentJoins() {
        world_->rooms->last()->join(u"agent-7"_s);
        settle();
    }
    /// Control granted, a file saved, a file request pending and, after a second request,
    /// the accessibility permission missing: all three notices at once.
    void allNotices() {
        send("control_request", {{"scope", "device"}});
        answer(true);
        world_->rooms->last()->sendStream(u"agent-7"_s, u"qs.file"_s,
                                          ByteStreamInfo{u"s1"_s, u"report.pdf"_s, 3},
                                          {QByteArray("abc")});
        // An unopened Gate keeps the file picker waiting, so the file request stays pending and
        // its notice stays shown.
        world_->picker->open = std::make_shared<fake::Gate>();
        send("file_request");
        send("mic", {{"on", true}});
        // The second control grant then meets the missing accessibility permission, which adds the
        // third notice.
        world_->input->unavailable = u"accessibility_off"_s;
        send("control_request", {{"scope", "device"}});
        answer(true);
    }
    // Opens a gate left waiting so the pending file request can finish before the Stage is
    // destroyed.
    void release() {
        if (world_->picker->open)
            world_->picker->open->open();
        settle();
    }

    // Centring and the top-right bar are both measured in the primary screen's available area.
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private:
    QTemporaryDir downloads_;
    std::unique_ptr<fake::FakeWorld> world_ = std::make_unique<fake::FakeWorld>();
    QWidget window_;
    std::shared_ptr<QtWindowService> windows_;
    SupportApp* app_ = nullptr;
};

// False until the widget has a native window.
bool onTop(QWidget& window) {
    return window.windowHandle() &&
           window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

/// The window's place and size as the X server has them.
QRect serverGeometry(QWidget& window) {
    // Asks the X server rather than Qt's cached geometry; with no connection it returns an empty
    // rectangle. XTranslateCoordinates maps the window's (0, 0) to root coordinates.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, window.winId(), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window.winId(), &attributes);
    XCloseDisplay(display);
    return QRect(x, y, attributes.width, attributes.height);
}

TEST(WindowOnX11, StartsCentredWithItsOptions) {
    Stage stage(ThemeMode::light);
    QWidget& w = stage.window();
    EXPECT_EQ(w.windowTitle(), u"quorva Support"_s);
    EXPECT_EQ(w.size(), QSize(460, 600));
    EXPECT_EQ(w.minimumSize(), QSize(380, 200));
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(onTop(w));
    const QRect area = stage.available();
    // Integer centring, e.g. a 1280 x 800 area gives (410, 100).
    EXPECT_EQ(serverGeometry(w), QRect(area.x() + (area.width() - 460) / 2,
                                       area.y() + (area.height() - 600) / 2, 460, 600));
}

TEST(WindowOnX11, LiveBarIsTopRightAndOnTopThenTheWindowComesBack) {
    Stage stage(ThemeMode::light);
    QWidget& w = stage.window();
    const QRect area = stage.available();
    stage.goLive();
    ASSERT_EQ(stage.session().phase(), Phase::waiting);
    EXPECT_TRUE(onTop(w));
    EXPECT_TRUE(w.isVisible());
    // right() is x + width - 1, so right() - 420 + 1 puts a 420-wide bar flush with the right
    // edge: x = 860 in a 1280-wide area at 0.
    EXPECT_EQ(serverGeometry(w), QRect(area.right() - 420 + 1, area.top(), 420, 300));

    stage.agentJoins();
    // Once an agent joins, the bar shrinks to 168 px high at the same place.
    EXPECT_EQ(serverGeometry(w), QRect(area.right() - 420 + 1, area.top(), 420, 168));

    stage.send("control_request", {{"scope", "device"}});
    // The consent question brings back a centred 460 x 320 window that stays on top.
    EXPECT_EQ(serverGeometry(w), QRect(area.x() + (area.width() - 460) / 2,
                                       area.y() + (area.height() - 320) / 2, 460, 320));
    EXPECT_TRUE(onTop(w));
    stage.answer(false);
    EXPECT_EQ(serverGeometry(w), QRect(area.right() - 420 + 1, area.top(), 420, 168));

    // Ending the session restores the starting window, no longer on top.
    stage.session().end();
    settle();
    EXPECT_FALSE(onTop(w));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(serverGeometry(w), QRect(area.x() + (area.width() - 460) / 2,
                                       area.y() + (area.height() - 600) / 2, 460, 600));
}

// Writes a PNG of the window into the screenshot directory, creating it first; a failed save fails
// the test.
void save(QWidget& window, const QString& name) {
    const QString dir = QStringLiteral(QUORVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + u".png"_s;
    ASSERT_TRUE(window.grab().save(path)) << path.toStdString();
}

TEST(WindowOnX11, ScreenshotsOfEveryPhase) {
    for (const auto& [mode, suffix] :
         {std::pair{ThemeMode::light, u"light"_s}, std::pair{ThemeMode::dark, u"dark"_s}}) {
        // A fresh Stage for each theme, so the dark pass does not start from the light one's
        // state.
        Stage stage(mode);
        save(stage.window(), u"start-"_s + suffix);
        stage.goLive();
        save(stage.window(), u"waiting-"_s + suffix);
        stage.agentJoins();
        stage.allNotices();
        // With all three notices shown the bar grows to 420 x 360.
        ASSERT_EQ(stage.window().size(), QSize(420, 360));
        save(stage.window(), u"active-"_s + suffix);
        stage.send("control_request", {{"scope", "device"}});
        save(stage.window(), u"consent-"_s + suffix);
        stage.answer(false);
        // Lets the waiting file picker finish before this theme's Stage is destroyed.
        stage.release();
    }
}

}  // namespace
}  // namespace quorva

// The X server starts before QApplication, fonts load before any screenshot is drawn, and the
// inner block destroys the application before the server.
int main(int argc, char** argv) {
    std::optional<quorva::test::XvfbServer> xvfb;
    xvfb.emplace();
    xvfb->makeDefaultDisplay();
    int status = 0;
    {
        QApplication app(argc, argv);
        quorva::fonts::load();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
