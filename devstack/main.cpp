// quorva-devstack: the local development stack: the support service's API and downloads
// area, LiveKit-compatible signalling and data forwarding, and the supporter's console.
#include "console/console_files.h"
#include "devstack_options.h"
#include "http/descriptors.h"
#include "http/http_server.h"
#include "quit_on_signal.h"
#include "rtc/ice_servers.h"
#include "rtc/ids.h"
#include "rtc/room_service_api.h"
#include "rtc/rtc_service.h"
#include "rtc/test_hooks.h"
#include "service/client_version.h"
#include "service/downloads_area.h"
#include "service/livekit_room_client.h"
#include "service/session_store.h"
#include "service/support_service.h"
#include "webrtc/gst_peer_transport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

using namespace quorva::devstack;

/// The API secret of an external LiveKit server: read, never created.
QByteArray readApiSecret(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw CredentialsError("cannot read the API secret file " + path.toStdString() + ": " +
                               file.errorString().toStdString());
    }
    // At most 64 KiB is read. Trimming keeps a trailing newline out of the secret.
    const QByteArray secret = file.read(64 * 1024).trimmed();
    if (secret.isEmpty()) {
        throw CredentialsError("the API secret file " + path.toStdString() + " is empty");
    }
    return secret;
}

/// Descriptors a new participant may need (two PeerConnections with their sockets,
/// pipes and GStreamer's own), kept free so that the process never runs out.
constexpr std::uint64_t descriptorReserve = 128;

// Startup order: descriptor limit, credentials, settings, HTTP server and its routes, listening,
// then the session store and the service. Any failure prints to stderr and returns 1.
int run(const DevstackOptions& options) {
    // The returned limit sizes maxConnections below.
    const std::uint64_t fileLimit = raiseOpenFileLimit();
    const auto clock = [] { return std::chrono::system_clock::now(); };
    const bool external = options.usesExternalLiveKit();
    RtcSettings settings;
    try {
        settings.credentials =
            external
                ? ApiCredentials{options.livekitApiKey, readApiSecret(options.livekitApiSecretFile)}
                : ApiCredentials{options.apiKey, loadOrCreateApiSecret(options.secretFile())};
    } catch (const CredentialsError& error) {
        std::fprintf(stderr, "quorva-devstack: %s\n", error.what());
        return 1;
    }
    settings.server.nodeId = newSid("ND_").toStdString();
    if (options.connectTimeout) {
        settings.connectTimeout = *options.connectTimeout;
    }
    if (options.dataHighMark) {
        settings.dataHighMark = *options.dataHighMark;
        // The low mark is half the high mark; for example, 1,000,000 gives 500,000.
        settings.dataLowMark = *options.dataHighMark / 2;
    }
    settings.descriptorsLow = [] {
        // For example, 1000 open descriptors with a limit of 1024 count as low, since 1000 + 128
        // exceeds 1024.
        return openDescriptorCount() + descriptorReserve > openFileLimit();
    };
    if (!options.iceServersFile.isEmpty()) {
        QFile file(options.iceServersFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "quorva-devstack: cannot read %s: %s\n",
                         qPrintable(options.iceServersFile), qPrintable(file.errorString()));
            return 1;
        }
        try {
            settings.server.iceServers = parseIceServers(file.readAll());
        } catch (const IceServersError& error) {
            std::fprintf(stderr, "quorva-devstack: %s: %s\n", qPrintable(options.iceServersFile),
                         error.what());
            return 1;
        }
    }

    HttpServer::Limits limits;
    // Every connection needs a descriptor, and a participant's connection many more.
    limits.maxConnections = static_cast<int>(std::clamp<std::uint64_t>(
        fileLimit / 4, 16, static_cast<std::uint64_t>(limits.maxConnections)));
    HttpServer http(limits);
    http.setAcceptedHostNames(options.publicNames);
    // The built-in LiveKit server, unless an external one serves the rooms.
    std::unique_ptr<RtcService> rtc;
    std::unique_ptr<RoomServiceApi> roomService;
    std::unique_ptr<LiveKitRoomClient> externalRooms;
    std::unique_ptr<TestHooks> testHooks;
    // With an external room server, only a client for it is made. Otherwise the built-in service
    // and its room and test routes are registered on the shared port.
    if (external) {
        externalRooms = std::make_unique<LiveKitRoomClient>(QUrl(options.livekitUrl),
                                                            settings.credentials, clock);
    } else {
        WebRtcSettings webRtc;
        webRtc.iceAddresses = options.iceAddresses;
        webRtc.iceLite = options.iceLite;
        webRtc.honourDisableIceLite = options.honourDisableIceLite;
        rtc = std::make_unique<RtcService>(settings, GstPeerTransport::factory(webRtc), clock);
        rtc->addRoutes(http);
        roomService = std::make_unique<RoomServiceApi>(*rtc, settings.credentials, clock);
        roomService->addRoutes(http);
        if (options.testHooks) {
            testHooks = std::make_unique<TestHooks>(*rtc);
            testHooks->addRoutes(http);
        }
    }
    // Routes added so far are in place before the first connection can be accepted.
    if (!http.listen(options.listenAddress, options.port)) {
        std::fprintf(stderr, "quorva-devstack: cannot listen on %s port %u: %s\n",
                     qPrintable(options.listenAddress.toString()), options.port,
                     qPrintable(http.errorString()));
        return 1;
    }
    QString host = options.listenAddress.toString();
    if (options.listenAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    if (options.listenAddress == QHostAddress::Any ||
        options.listenAddress == QHostAddress::AnyIPv4) {
        host = QStringLiteral("127.0.0.1");
    }

    std::unique_ptr<SessionStore> store;
    try {
        store = std::make_unique<SessionStore>(options.sessionsFile());
    } catch (const SessionStoreError& error) {
        std::fprintf(stderr, "quorva-devstack: %s\n", error.what());
        return 1;
    }
    SupportServiceSettings serviceSettings;
    serviceSettings.credentials = settings.credentials;
    // The built-in rooms are reached over WebSocket on this same HTTP port.
    serviceSettings.livekitUrl =
        external ? options.livekitUrl
                 : QStringLiteral("ws://%1:%2").arg(host).arg(http.serverPort());
    serviceSettings.minimumClientVersion =
        parseVersionNumber(options.minimumClientVersion).value_or(VersionNumber{0});
    // Closing a room goes to whichever room backend exists in this run.
    SupportService service(serviceSettings, *store, clock, [&](const QString& room) {
        if (rtc) {
            rtc->closeRoom(room);
        } else {
            externalRooms->deleteRoom(room);
        }
    });
    service.addRoutes(http);
    if (rtc) {
        // The built-in rooms admit only rooms the support service admits.
        rtc->setRoomAdmission([&service](const QString& room) { return service.admitsRoom(room); });
    }
    DownloadsArea downloads(options.latestVersion, options.buildsDir());
    downloads.addRoutes(http);
    ConsoleFiles console;
    console.addRoutes(http);

    if (external) {
        std::printf(
            "quorva-devstack: listening on http://%s:%u (API /api, rooms on %s, API key "
            "%s)\n",
            qPrintable(host), http.serverPort(), qPrintable(options.livekitUrl),
            qPrintable(options.livekitApiKey));
    } else {
        std::printf(
            "quorva-devstack: listening on http://%s:%u (API /api, ICE on %s, API key %s)\n",
            qPrintable(host), http.serverPort(), qPrintable(options.iceAddresses.join(u',')),
            qPrintable(options.apiKey));
    }
    std::printf("quorva-devstack: supporter's console at http://%s:%u/console/\n", qPrintable(host),
                http.serverPort());
    std::fflush(stdout);

    // Lives for the whole of exec().
    QuitOnSignal quitOnSignal;
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // GStreamer is set up before any object that might use it, and torn down only after the
    // application scope ends.
    gst_init(&argc, &argv);
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("quorva-devstack"));
        const auto parsed = parseDevstackOptions(QCoreApplication::arguments());
        // Help or version text ends with status 0, and a usage error ends with status 2.
        if (const auto* text = std::get_if<ShowText>(&parsed)) {
            std::printf("%s", qPrintable(text->text));
            return 0;
        }
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            std::fprintf(stderr, "quorva-devstack: %s\nTry --help.\n", qPrintable(error->message));
            return 2;
        }
        // By the time run() returns, its server and services have been destroyed, and their
        // deleteLater calls have queued objects for the flush below.
        status = run(std::get<DevstackOptions>(parsed));
        // Objects handed to deleteLater during shutdown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    gst_deinit();
    return status;
}
