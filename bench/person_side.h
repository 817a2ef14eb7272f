// What the benchmarks that drive the person's real window from an SDK supporter share: a
// private X server, quorva-devstack, and the home window with a support session on our
// LiveKit client and screen share, started and joined by a supporter token; and the main()
// around them that runs the measurement and reports its errors.
#pragma once

#include "capture_screen_media.h"
#include "livekit_room_factory.h"

#include "input/testing/xvfb_server.h"
#include "interop/interop_support.h"
#include "test_support/event_loop.h"
#include "test_support/network_namespace.h"

#include "platform/time_source.h"
#include "session/fake/fake_services.h"
#include "ui/home_screen.h"
#include "ui/qt_window_service.h"

#include <gst/gst.h>

#include <QApplication>
#include <QJsonObject>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorva::livekit::interop {

/// The person's side of a session: the home window with its consent dialog and live bar,
/// the session on our LiveKit client, the screen share, and the input `world` provides
/// unless `makeInput` is given. `wake` wakes on every change of the session.
class PersonSide {
public:
    PersonSide(QWidget& window, fake::FakeWorld& world,
               std::function<std::unique_ptr<DesktopInput>()> makeInput = {}) {
        HomeScreenServices services;
        services.windows = std::make_shared<QtWindowService>(&window);
        services.createSession = [&world, makeInput](OwnWindow ownWindow) {
            SessionServices session = world.services();
            if (makeInput) {
                session.input = makeInput();
            }
            session.rooms = std::make_shared<LiveKitRoomFactory>();
            session.media = std::make_shared<CaptureScreenMedia>();
            session.time = TimeSource::create();
            session.serviceClient =
                sessionApiClientFactory(QStringLiteral("http://127.0.0.1:7880/api"));
            return std::make_unique<SupportSession>(std::move(session), ownWindow);
        };
        services.newerVersion = []() -> QCoro::Task<std::optional<QString>> { co_return {}; };
        services.openUrl = [](const QUrl&) {};
        home = std::make_unique<HomeScreen>(S::english(), Theme::forBrightness(Brightness::light),
                                            std::move(services), &window);
        window.show();
        QObject::connect(&session(), &SupportSession::changed, &wake, [this] { wake.changed(); });
    }

    SupportSession& session() { return home->session(); }

    /// Starts the session and joins it as a supporter would; the join's answer holds the
    /// supporter's token.
    QCoro::Task<QJsonObject> startAndJoin() {
        co_await session().start();
        if (session().phase() != Phase::waiting || !session().code()) {
            throw std::runtime_error("the session did not start: " +
                                     session().error().value_or(QString()).toStdString());
        }
        co_return co_await joinByCode(*session().code());
    }

    /// Once the supporter has asked for control: "Allow control" in the consent dialog.
    QCoro::Task<> allowControl() {
        if (!co_await wake.until([&] { return home->dialog() != nullptr; })) {
            throw std::runtime_error("no consent dialog");
        }
        home->dialog()->allowButton()->click();
        if (!co_await wake.until([&] { return session().grants().device; })) {
            throw std::runtime_error("control was not granted");
        }
    }

    QCoro::Task<> end() {
        co_await session().end();
        home.reset();
    }

    RoomEvents wake;
    std::unique_ptr<HomeScreen> home;
};

/// The main() of such a benchmark: inside the network-namespace wrapper, on a private
/// `widthPx` x `heightPx` X server, with quorva-devstack listening on all addresses, runs
/// `measure(server, window)`, which prints its figures and returns the exit status.
template <typename Measure>
int runPersonSideBench(int argc, char** argv, const char* name, int widthPx, int heightPx,
                       Measure measure) {
    using namespace std::chrono_literals;
    test::enterNetworkNamespace(argc, argv);
    const test::XvfbServer xvfb(widthPx, heightPx);
    xvfb.makeDefaultDisplay();
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    int status = 1;
    {
        Devstack server(QStringLiteral("0.0.0.0"));
        server.start();
        QWidget window;
        window.resize(460, 600);
        try {
            const auto outcome = test::run(measure(server, window), 600s);
            if (outcome.error) {
                std::fprintf(stderr, "%s: %s\n", name, outcome.what().c_str());
            } else {
                status = *outcome.value;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", name, error.what());
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace quorva::livekit::interop
