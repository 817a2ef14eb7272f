// The application's one screen. It owns the support session for the life of the window,
// rebuilds its view (start screen or live bar) from the session's present values on each
// change, and moves, resizes, raises and focuses the window as the session goes live, asks
// for consent and ends. It is also the window's close listener.
// Thread: the Qt main thread.
#pragma once

#include "session/support_session.h"
#include "strings/strings.h"
#include "ui/control_dialog.h"
#include "ui/settings_pages.h"
#include "ui/theme.h"
#include "ui/window_service.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace quorva {

/// What the screen reaches the outside through.
struct HomeScreenServices {
    std::shared_ptr<WindowService> windows;
    /// Makes the one session, handing it the screen's own-window function.
    std::function<std::unique_ptr<SupportSession>(OwnWindow ownWindow)> createSession;
    /// The update check: a newer version or none; never fails.
    std::function<QCoro::Task<std::optional<QString>>()> newerVersion;
    /// Opens a URL outside the application; never waited for, failures are not shown.
    std::function<void(const QUrl&)> openUrl;
    /// The latest download, opened by the download buttons.
    QUrl latestDownload;
    /// The system-settings page of this platform, or none.
    std::function<std::optional<QUrl>(SettingsPage)> settingsUrl = platformSettingsUrl;
};

class HomeScreen final : public QWidget, public WindowListener {
    Q_OBJECT
public:
    /// Registers as window listener, turns prevent-close on, creates the session and
    /// starts the update check.
    HomeScreen(const S& strings, const Theme& theme, HomeScreenServices services,
               QWidget* parent = nullptr);
    /// Stops listening to the window and the session; does not end the session.
    ~HomeScreen() override;

    SupportSession& session() { return *session_; }
    /// Switches light or dark and rebuilds.
    void setTheme(const Theme& theme);

    /// The user asked to close the window: ends a live session first, then destroys it.
    void onWindowClose() override;

    /// The view now shown (detail::Home or detail::LiveBar).
    QWidget* content() const { return content_; }
    /// The consent dialog while it is open.
    detail::ControlDialog* dialog() const { return dialog_; }

private:
    QCoro::Task<> changed();
    void onChanged();
    void requestRebuild();
    void rebuild();
    double barHeight() const;

    const S& strings_;
    Theme theme_;
    HomeScreenServices services_;
    std::unique_ptr<SupportSession> session_;
    Phase lastPhase_ = Phase::idle;
    std::optional<QString> askingScope_;
    std::optional<QString> newVersion_;
    std::optional<double> lastBarHeight_;

    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<detail::ControlDialog> dialog_;
    bool rebuildPending_ = false;
};

}  // namespace quorva
