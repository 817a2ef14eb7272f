#include "http_server.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcHttp, "quorva.devstack.http")

/// One accepted socket until its request is answered or handed to the WebSocket server.
class HttpServer::Connection : public QObject {
public:
    Connection(HttpServer& server, QTcpSocket* tcpSocket) : QObject(&server), socket(tcpSocket) {
        socket->setParent(this);
        timer.setSingleShot(true);
        timer.start(server.limits_.requestTimeoutMs);
    }

    QTcpSocket* socket;
    QTimer timer;
    bool finished = false;

    void respond(const HttpResponse& response) {
        finished = true;
        timer.stop();
        socket->write(response.serialize());
        socket->disconnectFromHost();
    }
};

HttpServer::HttpServer(Limits limits, QObject* parent)
    : QObject(parent),
      limits_(limits),
      tcpServer_(std::make_unique<QTcpServer>()),
      webSocketServer_(std::make_unique<QWebSocketServer>(QStringLiteral("quorva-devstack"),
                                                          QWebSocketServer::NonSecureMode)) {
    connect(tcpServer_.get(), &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    connect(webSocketServer_.get(), &QWebSocketServer::newConnection, this,
            &HttpServer::onWebSocketReady);
}

HttpServer::~HttpServer() {
    // Sockets still in the WebSocket handshake belong to nobody else.
    for (const PendingUpgrade& pending : pendingUpgrades_) {
        pending.socket->disconnect();
        delete pending.socket;
    }
}

void HttpServer::addRoute(QString path, Match match, Handler handler) {
    routes_.push_back(Route{std::move(path), match, std::move(handler)});
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    return tcpServer_->listen(address, port);
}

quint16 HttpServer::serverPort() const {
    return tcpServer_->serverPort();
}

QString HttpServer::errorString() const {
    return tcpServer_->errorString();
}

void HttpServer::onNewConnection() {
    while (QTcpSocket* socket = tcpServer_->nextPendingConnection()) {
        auto* connection = new Connection(*this, socket);
        connect(socket, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
        connect(&connection->timer, &QTimer::timeout, connection,
                [connection] { connection->respond(HttpResponse::text(408, "timeout\n")); });
        connect(socket, &QTcpSocket::readyRead, connection, [this, connection] {
            if (connection->finished) {
                connection->socket->readAll();
                return;
            }
            // Peek, don't read: an upgrade hands the untouched bytes to QWebSocketServer.
            const QByteArray bytes = connection->socket->peek(connection->socket->bytesAvailable());
            auto parsed = parseRequestHead(bytes, limits_.maxHeadBytes, limits_.maxBodyBytes);
            if (std::holds_alternative<NeedMoreData>(parsed)) {
                return;
            }
            if (const auto* bad = std::get_if<BadRequest>(&parsed)) {
                connection->respond(HttpResponse::text(bad->status, "bad request\n"));
                return;
            }
            auto& head = std::get<ParsedHead>(parsed);
            if (bytes.size() < head.headSize + head.contentLength) {
                return;
            }
            head.request.body = bytes.mid(head.headSize, head.contentLength);
            head.request.peerAddress = connection->socket->peerAddress();
            dispatch(*connection, head.request);
        });
    }
}

const HttpServer::Route* HttpServer::findRoute(const QString& path) const {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        if (route.match == Match::Exact && route.path == path) {
            return &route;
        }
        if (route.match == Match::Prefix && path.startsWith(route.path) &&
            (!best || best->path.size() < route.path.size())) {
            best = &route;
        }
    }
    return best;
}

void HttpServer::dispatch(Connection& connection, const HttpRequest& request) {
    const Route* route = findRoute(request.path);
    if (!route) {
        connection.respond(HttpResponse::text(404, "not found\n"));
        return;
    }
    RouteResult result = route->handler(request);
    if (auto* response = std::get_if<HttpResponse>(&result)) {
        connection.respond(*response);
        return;
    }
    if (!request.isWebSocketUpgrade()) {
        connection.respond(HttpResponse::text(400, "websocket upgrade expected\n"));
        return;
    }
    startUpgrade(connection, std::get<WebSocketHandler>(std::move(result)));
}

void HttpServer::startUpgrade(Connection& connection, WebSocketHandler handler) {
    QTcpSocket* socket = connection.socket;
    connection.finished = true;
    connection.timer.stop();
    socket->disconnect(&connection);
    socket->setParent(nullptr);
    connection.deleteLater();

    pendingUpgrades_.push_back(PendingUpgrade{socket, std::move(handler)});
    // QWebSocketServer closes sockets whose handshake it refuses.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        const auto it = std::find_if(pendingUpgrades_.begin(), pendingUpgrades_.end(),
                                     [socket](const auto& p) { return p.socket == socket; });
        if (it != pendingUpgrades_.end()) {
            pendingUpgrades_.erase(it);
            socket->disconnect(this);
            socket->deleteLater();
        }
    });
    webSocketServer_->handleConnection(socket);
}

void HttpServer::onWebSocketReady() {
    while (QWebSocket* raw = webSocketServer_->nextPendingConnection()) {
        std::unique_ptr<QWebSocket> webSocket(raw);
        const auto it = std::find_if(pendingUpgrades_.begin(), pendingUpgrades_.end(),
                                     [&webSocket](const auto& p) {
                                         return p.socket->peerPort() == webSocket->peerPort() &&
                                                p.socket->peerAddress() == webSocket->peerAddress();
                                     });
        if (it == pendingUpgrades_.end()) {
            qCWarning(lcHttp) << "WebSocket without a pending upgrade; closing it";
            continue;
        }
        std::unique_ptr<QTcpSocket> socket(it->socket);
        WebSocketHandler handler = std::move(it->handler);
        pendingUpgrades_.erase(it);
        // From here the connection object owns the socket; QWebSocketServer would
        // otherwise delete it on disconnect.
        socket->disconnect(this);
        socket->disconnect(webSocketServer_.get());
        handler(std::make_unique<WebSocketConnection>(std::move(socket), std::move(webSocket)));
    }
}

}  // namespace quorva::devstack
