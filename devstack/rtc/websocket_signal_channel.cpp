#include "websocket_signal_channel.h"

#include <QWebSocket>

namespace quorva::devstack {

WebSocketSignalChannel::WebSocketSignalChannel(std::unique_ptr<WebSocketConnection> connection,
                                               qint64 maxFrameBytes)
    : connection_(std::move(connection)) {
    QWebSocket& socket = connection_->socket();
    socket.setMaxAllowedIncomingMessageSize(static_cast<quint64>(maxFrameBytes));
    socket.setMaxAllowedIncomingFrameSize(static_cast<quint64>(maxFrameBytes));
    connect(&socket, &QWebSocket::binaryMessageReceived, this, &SignalChannel::frameReceived);
    connect(&socket, &QWebSocket::textMessageReceived, this, &SignalChannel::unsupportedFrame);
    connect(&socket, &QWebSocket::disconnected, this, &SignalChannel::closed);
}

WebSocketSignalChannel::~WebSocketSignalChannel() {
    connection_->socket().disconnect(this);
}

void WebSocketSignalChannel::send(const QByteArray& frame) {
    connection_->socket().sendBinaryMessage(frame);
}

void WebSocketSignalChannel::close(SignalCloseReason reason) {
    QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal;
    if (reason == SignalCloseReason::ProtocolError) {
        code = QWebSocketProtocol::CloseCodeProtocolError;
    } else if (reason == SignalCloseReason::GoingAway) {
        code = QWebSocketProtocol::CloseCodeGoingAway;
    }
    connection_->socket().close(code);
}

}  // namespace quorva::devstack
