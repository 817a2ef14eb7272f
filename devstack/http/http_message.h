// HTTP/1.1 requests and responses as the devstack's front reads and writes them, with the
// parser that checks a request head from outside before any route sees it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QIODevice>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quorva::devstack {

/// One HTTP/1.1 request as the front reads it: request line, headers and (when the
/// request carries Content-Length) its body.
struct HttpRequest {
    QByteArray method;
    /// The path, percent-decoded, without query.
    QString path;
    QUrlQuery query;
    /// Header names in lower case, values with surrounding blanks removed, in order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// The address of the client that sent the request.
    QHostAddress peerAddress;

    /// The first header with this (lower-case) name, if any.
    std::optional<QByteArray> header(QByteArrayView lowerCaseName) const;
    /// True for a WebSocket upgrade request (Upgrade: websocket, Connection: upgrade).
    bool isWebSocketUpgrade() const;
};

/// The head of a request is not complete yet; read more bytes.
struct NeedMoreData {};
/// The bytes are not an acceptable HTTP/1.1 request head; answer with this status.
struct BadRequest {
    int status = 400;
};
/// A parsed head: the request (without body) and the size of the head in bytes.
struct ParsedHead {
    HttpRequest request;
    qsizetype headSize = 0;
    /// Value of Content-Length, 0 when absent.
    qsizetype contentLength = 0;
};

/// Parses the head of one request from the start of `bytes` (outside input: every
/// malformed or oversized head is a BadRequest, never a crash). Requests whose head
/// exceeds `maxHeadBytes` or whose body would exceed `maxBodyBytes` are refused.
std::variant<NeedMoreData, BadRequest, ParsedHead> parseRequestHead(QByteArrayView bytes,
                                                                    qsizetype maxHeadBytes,
                                                                    qsizetype maxBodyBytes);

/// The host name of a Host header ("Example.org:80" gives "example.org", "[::1]:7880"
/// gives "::1"); nothing when the header is not of that form.
std::optional<QString> hostNameOf(QByteArrayView hostHeader);

/// One HTTP response. Every response closes the connection (no keep-alive).
struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// When set, the body is instead `bodyDeviceSize` bytes read from this device as the
    /// receiver takes them, so that a large file is never held in memory.
    std::shared_ptr<QIODevice> bodyDevice;
    qint64 bodyDeviceSize = 0;

    static HttpResponse text(int status, QByteArray body);
    HttpResponse& withHeader(QByteArray name, QByteArray value);
    /// The bytes sent on the wire (without the device's body).
    QByteArray serialize() const;
};

}  // namespace quorva::devstack
