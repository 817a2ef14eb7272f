/*
 * Starts the App inside the host. It checks the engine, loads the fonts and pins Qt's own locale,
 * then readies the window in the background. Finally it places SupportApp, given session, update
 * and browser services, into the content area.
 */
#include "ui/app_entry.h"

#include "ui/session_wiring.h"
#include "ui/support_app.h"
#include "ui/theme.h"
#include "ui/window_sizes.h"
#include "update_check.h"

#include "platform/detach.h"

#include <QLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace quorva {

namespace {

// The shared_ptr is taken by value, so the coroutine frame keeps the window service alive across
// each suspension; each step is awaited before the next starts.
QCoro::Task<> readyWindow(std::shared_ptr<WindowService> windows) {
    co_await windows->ensureInitialized();
    co_await windows->waitUntilReadyToShow(WindowOptions{
        windowSizes::home, Placement::centered, windowSizes::minimum, u"quorva Support"_s});
    co_await windows->show();
    co_await windows->focus();
}

// Taken by value for the same reason: the caller's reference may be gone once the coroutine
// suspends.
QCoro::Task<> openUrl(QUrl url) {
    try {
        co_await openInBrowser(url);
    } catch (const std::exception&) {
        // Not reported to the person: the button simply does nothing.
    }
}

}  // namespace

void runApp(const Engine& engine) {
    if (!engine.registry || !engine.contentArea)
        throw std::runtime_error("the engine has no content area or registry");
    fonts::load();
    // Qt's own built-in texts (standard dialogs, context menus) stay in US English; the
    // application's texts follow the system language through S.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto windows = engine.registry->find<PluginRole::windows>();
    if (!windows)
        throw std::runtime_error("no window service is registered");
    // Detached, so runApp goes on to build the view without waiting for the window to appear.
    detach(readyWindow(windows), "readying the window");

    HomeScreenServices services;
    services.windows = windows;
    // Each call builds a new SupportSession from the registry's services; the lambda holds the
    // registry pointer, not the services.
    services.createSession = [registry = engine.registry](OwnWindow ownWindow) {
        return std::make_unique<SupportSession>(sessionServicesFrom(*registry),
                                                std::move(ownWindow));
    };
    services.newerVersion = [] { return newerVersion(); };
    services.openUrl = [](const QUrl& url) { openUrl(url); };
    // Read once here, whereas newerVersion is a callable that is asked each time it is needed.
    services.latestDownload = latestDownload();

    QWidget* area = engine.contentArea;
    // An existing layout is reused; a new one gets zero margins so SupportApp fills the whole
    // area.
    if (!area->layout()) {
        auto* layout = new QVBoxLayout(area);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    area->layout()->addWidget(
        new SupportApp(S::current(), std::move(services), ThemeMode::system, area));
}

}  // namespace quorva
