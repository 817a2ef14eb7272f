// A WebSocket that the HTTP front upgraded, handed to the service whose route accepted it.
#pragma once

#include <QObject>

#include <memory>

class QTcpSocket;
class QWebSocket;

namespace quorva::devstack {

/// An upgraded WebSocket together with the TCP socket under it. QWebSocket does not
/// own a socket it was upgraded from, so this object keeps both alive and destroys
/// the WebSocket first. Lives on the thread of the HTTP server that produced it.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    WebSocketConnection(std::unique_ptr<QTcpSocket> tcpSocket,
                        std::unique_ptr<QWebSocket> webSocket);
    ~WebSocketConnection() override;

    QWebSocket& socket() const { return *webSocket_; }
    /// Bytes written to the connection that the peer has not taken yet.
    qint64 unsentBytes() const;
    /// Drops the connection at once, without a closing handshake (the peer is not
    /// reading); the WebSocket reports disconnected().
    void abort();

private:
    // Outlives the WebSocket (declared first); released on destruction to finish sending.
    std::unique_ptr<QTcpSocket> tcpSocket_;
    std::unique_ptr<QWebSocket> webSocket_;
};

}  // namespace quorva::devstack
