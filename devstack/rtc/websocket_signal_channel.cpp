/*
 * Adapts an upgraded WebSocket connection to SignalChannel. The constructor caps incoming message
 * and frame size and forwards the socket's binary, text and disconnect signals. send writes one
 * binary message and aborts a client that leaves too much unsent. close maps the reason to a
 * WebSocket close code.
 */
#include "rtc/websocket_signal_channel.h"

#include <QLoggingCategory>
#include <QWebSocket>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcSignal, "quorva.devstack.signal")

WebSocketSignalChannel::WebSocketSignalChannel(std::unique_ptr<WebSocketConnection> connection,
                                               qint64 maxFrameBytes, qint64 maxUnsentBytes)
    : connection_(std::move(connection)), maxUnsentBytes_(maxUnsentBytes) {
    QWebSocket& socket = connection_->socket();
    socket.setMaxAllowedIncomingMessageSize(static_cast<quint64>(maxFrameBytes));
    socket.setMaxAllowedIncomingFrameSize(static_cast<quint64>(maxFrameBytes));
    connect(&socket, &QWebSocket::binaryMessageReceived, this, &SignalChannel::frameReceived);
    connect(&socket, &QWebSocket::textMessageReceived, this, &SignalChannel::unsupportedFrame);
    connect(&socket, &QWebSocket::disconnected, this, &SignalChannel::closed);
}

WebSocketSignalChannel::~WebSocketSignalChannel() {
    // Cuts every signal connection from the socket to this object, so none reaches a channel that
    // is being destroyed.
    connection_->socket().disconnect(this);
}

void WebSocketSignalChannel::send(const QByteArray& frame) {
    connection_->socket().sendBinaryMessage(frame);
    // The limit is checked after the frame is queued, so the frame that crosses it triggers the
    // abort.
    if (const qint64 unsent = connection_->unsentBytes(); unsent > maxUnsentBytes_) {
        qCInfo(lcSignal) << "a signalling client left" << unsent << "bytes unread; dropping it";
        connection_->abort();
    }
}

void WebSocketSignalChannel::close(SignalCloseReason reason) {
    QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal;
    if (reason == SignalCloseReason::protocolError) {
        code = QWebSocketProtocol::CloseCodeProtocolError;
    } else if (reason == SignalCloseReason::goingAway) {
        code = QWebSocketProtocol::CloseCodeGoingAway;
    }
    connection_->socket().close(code);
}

}  // namespace quorva::devstack
