// quorva-devstack: the local development stack (LiveKit-compatible signalling and data
// forwarding for now; the support service API and console join it later).
#include "devstack_options.h"
#include "http/http_server.h"
#include "quit_on_signal.h"
#include "rtc/ids.h"
#include "rtc/rtc_service.h"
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
    std::printf("quorva-devstack: listening on http://%s:%u (ICE on %s, API key %s)\n",
                qPrintable(host), http.serverPort(), qPrintable(options.iceAddresses.join(u',')),
                qPrintable(options.apiKey));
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
