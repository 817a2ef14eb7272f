#include "http/websocket_connection.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace quorva::devstack {

namespace {
// How long a closing socket may take to flush its last frames (a leave, a close frame).
constexpr int lingerMs = 2000;
}  // namespace

WebSocketConnection::WebSocketConnection(std::unique_ptr<QTcpSocket> tcpSocket,
                                         std::unique_ptr<QWebSocket> webSocket)
    : tcpSocket_(std::move(tcpSocket)), webSocket_(std::move(webSocket)) {}

qint64 WebSocketConnection::unsentBytes() const {
    return tcpSocket_->bytesToWrite();
}

void WebSocketConnection::abort() {
    tcpSocket_->abort();
    webSocket_->abort();
}

WebSocketConnection::~WebSocketConnection() {
    // Sends a close frame when the socket is still open.
    webSocket_.reset();
    // The socket outlives this object until what is buffered has gone out.
    QTcpSocket* socket = tcpSocket_.release();
    socket->disconnect();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

}  // namespace quorva::devstack
