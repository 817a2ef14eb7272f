/*
 * Builds the signal WebSocket URL from a LiveKit server URL, maps it to the plain-HTTP validate
 * URL, and tells whether a URL names this machine.
 */
#include "livekit_url.h"

#include <QHostAddress>
#include <QUrlQuery>

namespace quorva::livekit {

std::optional<QUrl> signalUrl(const QString& livekitUrl, const ClientIdentity& client) {
    // Trimmed first; strict parsing rejects malformed input, which then yields no URL.
    QUrl url(livekitUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        url.setScheme(QStringLiteral("ws"));
    } else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        url.setScheme(QStringLiteral("wss"));
    } else {
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/rtc"));
    url.setFragment({});

    // A fresh query replaces any query the input had.
    QUrlQuery query;
    // This client receives no media: the server forwards none unless asked.
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), client.sdk);
    query.addQueryItem(QStringLiteral("version"), client.version);
    query.addQueryItem(QStringLiteral("protocol"), QString::number(client.protocol));
    query.addQueryItem(QStringLiteral("client_protocol"), QString::number(client.clientProtocol));
    query.addQueryItem(QStringLiteral("adaptive_stream"), QStringLiteral("0"));
    // An ICE-lite server sends no checks of its own and drops a PeerConnection that is
    // quiet for 15 s; with full ICE it checks too (honoured since livekit-server 1.7.1).
    query.addQueryItem(QStringLiteral("disable_ice_lite"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

QUrl validateUrl(const QUrl& signalUrl) {
    QUrl url = signalUrl;
    // Only wss maps back to https; any other scheme becomes http.
    url.setScheme(signalUrl.scheme() == QLatin1String("wss") ? QStringLiteral("https")
                                                             : QStringLiteral("http"));
    // "/rtc" becomes "/rtc/validate"; host, port and query are kept from the copy.
    url.setPath(signalUrl.path() + QStringLiteral("/validate"));
    return url;
}

bool isLoopbackHost(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace quorva::livekit
