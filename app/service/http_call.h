// One HTTP exchange over a QNetworkAccessManager with separate limits for connecting, for the
// status line and headers, and for the body. Shared by the session API client and the update
// check; not part of the layer's public surface.
//
// Thread: the thread of the access manager (the Qt main thread).
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QNetworkRequest>

#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace quorva::detail {

struct HttpLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds headers;
    std::optional<std::chrono::milliseconds> body;  ///< nothing: the body may take any time
    qint64 maxBodyBytes;  ///< a longer body (after any decompression) fails the exchange
};

struct HttpReply {
    int status = 0;
    QByteArray body;
};

/// A request that got no complete reply: no connection, a time-out, a broken transfer.
class HttpFailure : public std::runtime_error {
public:
    enum class Kind { connectTimeout, headersTimeout, bodyTimeout, bodyTooLarge, network };
    HttpFailure(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// Sends `request` with `verb` (and `body`, when given) and waits for the whole reply.
/// Redirects are never followed: a 3xx reply is returned like any other status. The body is
/// taken as it arrives and the exchange is stopped as soon as it passes the size limit,
/// whatever the reply declared. Throws HttpFailure. `client` must outlive the returned task.
QCoro::Task<HttpReply> send(QNetworkAccessManager& client, QNetworkRequest request, QByteArray verb,
                            std::optional<QByteArray> body, HttpLimits limits);

/// Completes on a later turn of the event loop, so that what follows runs outside any
/// signal emission of the objects that resumed the caller.
QCoro::Task<> nextTurn();

}  // namespace quorva::detail
