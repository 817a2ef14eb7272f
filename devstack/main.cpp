// quorva-devstack: the local development stack: the support service's API and downloads
// area, LiveKit-compatible signalling and data forwarding, and the supporter's console.
#include "console/console_files.h"
#include "devstack_options.h"
#include "http/http_server.h"
#include "quit_on_signal.h"
#include "rtc/ids.h"
#include "rtc/rtc_service.h"
#include "service/client_version.h"
#include "service/downloads_area.h"
#include "service/session_store.h"
#include "service/support_service.h"
#include "webrtc/gst_peer_transport.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

using namespace quorva::devstack;

int run(const DevstackOptions& options) {
    RtcSettings settings;
    try {
        settings.credentials =
            ApiCredentials{options.apiKey, loadOrCreateApiSecret(options.secretFile())};
    } catch (const CredentialsError& error) {
        std::fprintf(stderr, "quorva-devstack: %s\n", error.what());
        return 1;
    }
    settings.server.nodeId = newSid("ND_").toStdString();

    WebRtcSettings webRtc;
    webRtc.iceAddresses = options.iceAddresses;
    RtcService rtc(settings, GstPeerTransport::factory(webRtc),
                   [] { return std::chrono::system_clock::now(); });
    HttpServer http;
    rtc.addRoutes(http);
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
    serviceSettings.livekitUrl = QStringLiteral("ws://%1:%2").arg(host).arg(http.serverPort());
    serviceSettings.minimumClientVersion =
        parseVersionNumber(options.minimumClientVersion).value_or(VersionNumber{0});
    SupportService service(
        serviceSettings, *store, [] { return std::chrono::system_clock::now(); },
        [&rtc](const QString& room) { rtc.closeRoom(room); });
    service.addRoutes(http);
    rtc.setRoomAdmission([&service](const QString& room) { return service.admitsRoom(room); });
    DownloadsArea downloads(options.latestVersion, options.buildsDir());
    downloads.addRoutes(http);
    ConsoleFiles console;
    console.addRoutes(http);

    std::printf("quorva-devstack: listening on http://%s:%u (API /api, ICE on %s, API key %s)\n",
                qPrintable(host), http.serverPort(), qPrintable(options.iceAddresses.join(u',')),
                qPrintable(options.apiKey));
    std::printf("quorva-devstack: supporter's console at http://%s:%u/console/\n", qPrintable(host),
                http.serverPort());
    std::fflush(stdout);

    QuitOnSignal quitOnSignal;
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    gst_init(&argc, &argv);
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("quorva-devstack"));
        const auto parsed = parseDevstackOptions(QCoreApplication::arguments());
        if (const auto* text = std::get_if<ShowText>(&parsed)) {
            std::printf("%s", qPrintable(text->text));
            return 0;
        }
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            std::fprintf(stderr, "quorva-devstack: %s\nTry --help.\n", qPrintable(error->message));
            return 2;
        }
        status = run(std::get<DevstackOptions>(parsed));
        // Objects handed to deleteLater during shutdown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    gst_deinit();
    return status;
}
