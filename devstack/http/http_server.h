// The one HTTP/1.1 port every devstack service shares: the API, the signalling WebSockets,
// the downloads and the console are routes on it.
#pragma once

#include "http/http_message.h"
#include "http/websocket_connection.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace quorva::devstack {

/// What one route of an HttpServer accepts beyond the server's limits.
struct HttpRouteOptions {
    /// Larger bodies are refused with 413 before they are read; -1: the server's limit.
    qsizetype maxBodyBytes = -1;
};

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

    enum class Match { exact, prefix };

    struct Limits {
        qsizetype maxHeadBytes = 16 * 1024;
        qsizetype maxBodyBytes = 1024 * 1024;
        int requestTimeoutMs = 10'000;
        /// A response whose receiver takes no bytes for this long is dropped.
        int writeTimeoutMs = 30'000;
        /// Open connections (HTTP and upgraded WebSockets) in all and from one address;
        /// connections beyond them are closed as soon as they are accepted.
        int maxConnections = 1000;
        int maxConnectionsPerAddress = 64;
    };

    using RouteOptions = HttpRouteOptions;

    explicit HttpServer(QObject* parent = nullptr) : HttpServer(Limits{}, parent) {}
    explicit HttpServer(Limits limits, QObject* parent = nullptr);
    ~HttpServer() override;

    /// Adds a route. Exact routes win over prefix routes; the longest prefix wins.
    void addRoute(QString path, Match match, Handler handler, RouteOptions options = {});

    /// Host names (besides loopback addresses and "localhost", always accepted) that
    /// requests may carry in Host; requests naming any other host get 421, so that a
    /// page whose name is made to point here (DNS rebinding) cannot use the server.
    void setAcceptedHostNames(const QStringList& names);

    /// Connections open now (HTTP requests and upgraded WebSockets).
    int connectionCount() const;

    /// Starts listening. Returns false (see errorString()) when the address can't be bound.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;

private:
    struct Route {
        QString path;
        Match match;
        Handler handler;
        RouteOptions options;
    };
    class Connection;
    class ConnectionSlot;
    struct ConnectionCounts;
    class Acceptor;
    struct PendingUpgrade {
        QTcpSocket* socket;
        WebSocketHandler handler;
    };

    void onNewConnection(std::unique_ptr<QTcpSocket> socket);
    bool acceptsHost(const HttpRequest& request) const;
    void onWebSocketReady();
    void dispatch(Connection& connection, const HttpRequest& request);
    const Route* findRoute(const QString& path) const;
    void startUpgrade(Connection& connection, WebSocketHandler handler);

    Limits limits_;
    std::unique_ptr<QTcpServer> tcpServer_;
    std::shared_ptr<ConnectionCounts> counts_;
    std::unique_ptr<Acceptor> acceptor_;
    QStringList acceptedHostNames_;
    std::unique_ptr<QWebSocketServer> webSocketServer_;
    std::vector<Route> routes_;
    std::vector<PendingUpgrade> pendingUpgrades_;
};

}  // namespace quorva::devstack
