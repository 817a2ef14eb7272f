// A HomeScreen on the session fakes and a recording window service, with helpers that
// play the supporter's side and read what the screen shows.
#pragma once

#include "fake_window_service.h"
#include "session/fake/fake_services.h"
#include "ui/control_dialog.h"
#include "ui/home_screen.h"
#include "ui/settings_pages.h"

#include "test_support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quorva::test {

/// The update check: waits at `gate` (if any), then answers `answer`.
inline QCoro::Task<std::optional<QString>> fakeUpdateCheck(
    std::shared_ptr<fake::Gate> gate, std::shared_ptr<std::optional<QString>> answer) {
    // A null gate answers at once; the answer is read only after any wait, so a test may set
    // updateAnswer while the check is held.
    if (gate)
        co_await gate->wait();
    co_return std::optional<QString>(*answer);
}

/// A service client whose create waits at a gate, so a test can look at "starting".
class HeldService final : public ServiceClient {
public:
    explicit HeldService(std::shared_ptr<fake::Gate> gate) : gate_(std::move(gate)) {}
    // Never yields a session: once the gate opens it throws, so a start through this client can
    // only fail, and until then it stays pending.
    QCoro::Task<CreatedSession> create() override {
        co_await gate_->wait();
        throw std::runtime_error("HTTP 503: down for maintenance");
    }
    // Both complete at once and record nothing.
    QCoro::Task<> event(CreatedSession, QString, EventFields) override { co_return; }
    QCoro::Task<> end(CreatedSession) override { co_return; }

private:
    std::shared_ptr<fake::Gate> gate_;
};

/// What a view shows: its texts top to bottom, and its buttons.
struct Shown {
    QStringList texts;
    QList<QPushButton*> buttons;
    QStringList buttonLabels() const {
        QStringList labels;
        for (QPushButton* button : buttons)
            labels << button->text();
        return labels;
    }
};

class UiFixture : public ::testing::Test {
protected:
    // Points Downloads at a per-test temporary directory and sizes the fake screen like the real
    // primary screen, so bounds arithmetic in tests uses the display the widgets are on.
    UiFixture() {
        world->downloads->downloadsPath = downloads.path();
        windows->screen = QSizeF(QGuiApplication::primaryScreen()->size());
    }
    // Drops the screen and settles while world and windows still exist, so deferred deletes and
    // resumed coroutines still find their fakes.
    ~UiFixture() override {
        screen.reset();
        settle();
    }

    HomeScreen& open(const S& strings = S::english(), Brightness brightness = Brightness::light) {
        HomeScreenServices services;
        services.windows = windows;
        // Runs when the screen creates a session: it keeps the OwnWindow so tests can call it, and
        // it swaps in serviceClient only when a test has set one.
        services.createSession = [this](OwnWindow ownWindow) {
            this->ownWindow = ownWindow;
            SessionServices sessionServices = world->services();
            if (serviceClient)
                sessionServices.serviceClient = serviceClient;
            return std::make_unique<SupportSession>(std::move(sessionServices), ownWindow);
        };
        services.newerVersion = [this] { return fakeUpdateCheck(updateGate, updateAnswer); };
        services.openUrl = [this](const QUrl& url) { opened << url.toString(); };
        services.latestDownload =
            QUrl(QStringLiteral("https://quorva.example/downloads/latest/macos"));
        // Always yields a URL, as on macOS, so views in these tests show their settings buttons.
        services.settingsUrl = [](SettingsPage page) {
            return std::optional(macSettingsUrl(page));
        };
        screen = std::make_unique<HomeScreen>(strings, Theme::forBrightness(brightness),
                                              std::move(services));
        screen->resize(460, 600);
        screen->show();
        settle();
        return *screen;
    }

    SupportSession& session() { return screen->session(); }
    std::shared_ptr<fake::FakeRoom> room() { return world->rooms->last(); }

    /// Runs what is due on the event loop: rebuilds, deferred deletes, layouts.
    static void settle() {
        // Each round first runs deleteLater deletions explicitly, then other events, so work
        // posted by work from an earlier round also runs, up to three hops deep.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    void goLive() {
        session().start();
        settle();
        // A failed ASSERT here returns only from this helper; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_EQ(session().phase(), Phase::waiting);
    }
    void agentJoins() {
        // The agent id that send and receiveFile later use as the sender.
        room()->join(QStringLiteral("agent-7"));
        settle();
        ASSERT_EQ(session().phase(), Phase::active);
    }
    void send(std::string_view type, const protocol::Json& fields = protocol::Json::object()) {
        room()->deliverMessage(protocol::makeMessage(type, fields), QStringLiteral("agent-7"));
        settle();
    }
    detail::ControlDialog* dialog() { return screen->dialog(); }
    /// The supporter asks for control of `scope` ("app" or "device"); the question shows.
    void askForControl(const char* scope) {
        send("control_request", {{"scope", scope}});
        ASSERT_NE(dialog(), nullptr);
    }
    void answerDialog(bool allow) {
        ASSERT_NE(dialog(), nullptr);
        (allow ? dialog()->allowButton() : dialog()->dontAllowButton())->click();
        settle();
    }
    void grantControl() {
        ASSERT_NO_FATAL_FAILURE(askForControl("device"));
        answerDialog(true);
        ASSERT_TRUE(session().grants().device);
    }
    void holdFileRequest() {
        // A fresh gate keeps the file picker open, so the file request stays pending until the
        // test opens the gate.
        world->picker->open = std::make_shared<fake::Gate>();
        send("file_request");
        ASSERT_TRUE(session().fileRequest().has_value());
    }
    void receiveFile(const QString& name) {
        // One chunk of 3 bytes, "abc", matching the declared size 3, with a stream id built from
        // the name, such as "stream-a.txt".
        room()->sendStream(QStringLiteral("agent-7"), QStringLiteral("qs.file"),
                           ByteStreamInfo{QStringLiteral("stream-") + name, name, 3},
                           {QByteArray("abc")});
        settle();
    }

    /// The texts and buttons of the view now shown, top to bottom.
    Shown shown() const {
        Shown result;
        QWidget* root = screen->content();
        QList<QPair<int, QString>> texts;
        for (QLabel* label : root->findChildren<QLabel*>()) {
            // Only labels visible within the content view and carrying an accessible name count,
            // and the accessible name, not the label text, is what is reported.
            if (!label->isVisibleTo(root) || label->accessibleName().isEmpty())
                continue;
            texts.append({label->mapTo(root, QPoint(0, 0)).y(), label->accessibleName()});
        }
        // The vertical offset within the content view sets the order, and the stable sort keeps
        // findChildren order among labels on the same row.
        std::stable_sort(texts.begin(), texts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& text : texts)
            result.texts << text.second;
        // Buttons are not sorted; they keep findChildren order.
        for (QPushButton* button : root->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(root))
                result.buttons << button;
        }
        return result;
    }
    QPushButton* button(const QString& label) const {
        // Returns the first match if labels repeat, and null when no shown button has exactly this
        // text.
        for (QPushButton* b : shown().buttons) {
            if (b->text() == label)
                return b;
        }
        return nullptr;
    }

    QTemporaryDir downloads;
    std::unique_ptr<fake::FakeWorld> world = std::make_unique<fake::FakeWorld>();
    // Shared with the screen's services, so tests read the recorded ops and frame here.
    std::shared_ptr<FakeWindowService> windows = std::make_shared<FakeWindowService>();
    std::shared_ptr<fake::Gate> updateGate;
    std::shared_ptr<std::optional<QString>> updateAnswer =
        std::make_shared<std::optional<QString>>();
    // Left empty, so the session keeps the world's own service client unless a test sets one.
    ServiceClientFactory serviceClient;
    QStringList opened;
    // Set only once the screen has created a session.
    OwnWindow ownWindow;
    std::unique_ptr<HomeScreen> screen;
};

}  // namespace quorva::test
