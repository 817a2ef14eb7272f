// The addresses the client derives from a LiveKit server URL.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quorva::livekit {

/// What the client tells the server about itself in the signal URL.
struct ClientIdentity {
    QString sdk = QStringLiteral("cpp");
    QString version;
    int protocol = 16;
    /// 0: the server and peers send this client only the plain byte-stream form.
    int clientProtocol = 0;
};

/// The signal WebSocket URL for a LiveKit URL: `ws`, `wss`, `http` and `https` are
/// accepted (http becomes ws, https becomes wss), any path is kept and "/rtc" appended,
/// and the query names the client. The token is not part of it (it travels in the
/// Authorization header). None when the URL has another scheme or no host.
std::optional<QUrl> signalUrl(const QString& livekitUrl, const ClientIdentity& client);

/// The plain-HTTP check beside a signal URL ("/rtc/validate", same query), which answers
/// with a readable text when the server refuses a join.
QUrl validateUrl(const QUrl& signalUrl);

/// True when `url` names this machine (a loopback address or "localhost").
bool isLoopbackHost(const QUrl& url);

}  // namespace quorva::livekit
