#pragma once

#include "http_message.h"
#include "websocket_connection.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace quorva::devstack {

/// A small HTTP/1.1 front on one TCP port: it reads each request head itself, hands
/// it to a route, and either sends the route's response or upgrades the connection to
/// a WebSocket. Routes decide before the upgrade (for example after checking a token),
/// which QWebSocketServer alone cannot do. Every response closes its connection.
///
/// Thread: lives on the thread that created it; routes and WebSocket handlers run there.
class HttpServer : public QObject {
    Q_OBJECT
public:
    /// Receives the connection after a successful WebSocket handshake.
    using WebSocketHandler = std::function<void(std::unique_ptr<WebSocketConnection>)>;
    /// A route's answer: a response, or consent to upgrade this request to a WebSocket.
    using RouteResult = std::variant<HttpResponse, WebSocketHandler>;
    using Handler = std::function<RouteResult(const HttpRequest&)>;

    enum class Match { Exact, Prefix };

    struct Limits {
        qsizetype maxHeadBytes = 16 * 1024;
        qsizetype maxBodyBytes = 1024 * 1024;
        int requestTimeoutMs = 10'000;
    };

    explicit HttpServer(QObject* parent = nullptr) : HttpServer(Limits{}, parent) {}
    explicit HttpServer(Limits limits, QObject* parent = nullptr);
    ~HttpServer() override;

    /// Adds a route. Exact routes win over prefix routes; the longest prefix wins.
    void addRoute(QString path, Match match, Handler handler);

    /// Starts listening. Returns false (see errorString()) when the address can't be bound.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;

private:
    struct Route {
        QString path;
        Match match;
        Handler handler;
    };
    class Connection;
    struct PendingUpgrade {
        QTcpSocket* socket;
        WebSocketHandler handler;
    };

    void onNewConnection();
    void onWebSocketReady();
    void dispatch(Connection& connection, const HttpRequest& request);
    const Route* findRoute(const QString& path) const;
    void startUpgrade(Connection& connection, WebSocketHandler handler);

    Limits limits_;
    std::unique_ptr<QTcpServer> tcpServer_;
    std::unique_ptr<QWebSocketServer> webSocketServer_;
    std::vector<Route> routes_;
    std::vector<PendingUpgrade> pendingUpgrades_;
};

}  // namespace quorva::devstack
