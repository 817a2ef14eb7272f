/*
 * Runs a single-port HTTP/1.1 front that takes raw connections itself, parses each request head,
 * routes it, and either writes one response and closes the connection or hands the socket to a
 * WebSocket server for an upgrade. The Acceptor drains the listening descriptor and passes each
 * new descriptor to the callback built in listen(). That callback applies the total and
 * per-address limits before wrapping the descriptor in a QTcpSocket, whose ConnectionSlot child
 * keeps the shared counts right until the socket dies. Each Connection peeks at buffered bytes
 * until a full head and body are present, and then dispatch() calls the route. An upgrade parks
 * the socket in pendingUpgrades_ until onWebSocketReady() matches the finished handshake back to
 * it by peer address and port.
 */
#include "http/http_server.h"

#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcHttp, "quorva.devstack.http")

namespace {

/// How much of a streamed body may wait in the socket's buffer.
constexpr qint64 streamBufferBytes = 256 * 1024;
// Largest piece read from a body device per write. Writing continues while the buffer is under
// streamBufferBytes, so the buffer can pass that cap by less than one chunk.
constexpr qint64 streamChunkBytes = 64 * 1024;
/// Connections accepted per wake-up, so that a flood of them cannot starve other work.
constexpr int maxAcceptsPerWakeUp = 64;
/// How long accepting rests when even the spare descriptor cannot make room.
constexpr int acceptRestMs = 100;

/// An owned file descriptor.
class UniqueFd {
public:
    // -1 means no descriptor is held.
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Closes the held descriptor before taking the new one. Passing a failed open() result (-1)
    // leaves the object empty, which valid() then reports.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

/// The address a connection counts against: IPv4-mapped IPv6 counts as the IPv4 address.
QString addressKey(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

}  // namespace

// Shared through shared_ptr by the server and every ConnectionSlot, so a slot destroyed after the
// server still decrements valid counters.
struct HttpServer::ConnectionCounts {
    int total = 0;
    std::map<QString, int> perAddress;
};

/// A child of an accepted socket that holds the socket's place in the connection counts
/// until the socket is destroyed, whoever owns it by then (a request, a WebSocket).
class HttpServer::ConnectionSlot : public QObject {
public:
    // Parented to the socket, so Qt destroys it together with the socket. Construction increments
    // the total and the address's count, and destruction undoes both.
    ConnectionSlot(std::shared_ptr<ConnectionCounts> counts, QString address, QObject* socket)
        : QObject(socket), counts_(std::move(counts)), address_(std::move(address)) {
        ++counts_->total;
        ++counts_->perAddress[address_];
    }
    ~ConnectionSlot() override {
        --counts_->total;
        // Erasing at zero keeps the map limited to addresses with open connections. The lookup in
        // listen() treats a missing key as zero.
        if (--counts_->perAddress[address_] <= 0) {
            counts_->perAddress.erase(address_);
        }
    }

private:
    std::shared_ptr<ConnectionCounts> counts_;
    QString address_;
};

/// Accepts connections on the listening socket itself (not through QTcpServer), so that
/// running out of descriptors is handled: a spare descriptor is given up to take the
/// waiting connection and close it, instead of the listening socket waking the loop
/// again and again for a connection nobody can accept.
class HttpServer::Acceptor : public QObject {
public:
    using Accepted = std::function<void(int fd, const QHostAddress& peer)>;

    // The spare is an open /dev/null descriptor held in reserve, so one slot can be freed when the
    // process hits its descriptor limit.
    Acceptor(qintptr listeningFd, Accepted accepted, QObject* parent)
        : QObject(parent),
          listeningFd_(static_cast<int>(listeningFd)),
          accepted_(std::move(accepted)),
          notifier_(listeningFd, QSocketNotifier::Read) {
        spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        connect(&notifier_, &QSocketNotifier::activated, this, &Acceptor::acceptPending);
        rest_.setSingleShot(true);
        // Once the rest is over, the notifier is re-enabled and the next wake-up tries to accept
        // again.
        connect(&rest_, &QTimer::timeout, this, [this] { notifier_.setEnabled(true); });
    }

private:
    // Accepts up to 64 connections per wake-up. Interrupted or aborted accepts are retried, and
    // descriptor exhaustion sheds one connection and goes on. EAGAIN means the queue is empty. Any
    // other error, or a failed shed, turns the notifier off for 100 ms.
    void acceptPending() {
        for (int i = 0; i < maxAcceptsPerWakeUp; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof(address);
            // Non-blocking so that QTcpSocket can take the descriptor over; close-on-exec so that
            // spawned processes don't inherit it.
            const int fd = ::accept4(listeningFd_, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                accepted_(fd, QHostAddress(reinterpret_cast<const sockaddr*>(&address)));
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if ((errno == EMFILE || errno == ENFILE) && shedOne()) {
                continue;
            }
            // An empty queue: the notifier wakes the loop again when the next connection arrives.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // No room even with the spare descriptor, or another failure: rest.
                notifier_.setEnabled(false);
                rest_.start(acceptRestMs);
            }
            return;
        }
    }

    /// Takes one waiting connection with the spare descriptor's room and closes it.
    bool shedOne() {
        // Closes the spare to free one descriptor, accepts the waiting connection into it and
        // closes it unanswered, then reopens the spare. Returns true only when a connection was
        // taken and the spare is back, which lets the loop continue.
        spare_.reset();
        const int fd = ::accept4(listeningFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
        spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // Logs the first shed connection and then every thousandth one (1, 1000, 2000, …).
        if (++shed_ == 1 || shed_ % 1000 == 0) {
            qCWarning(lcHttp) << "out of file descriptors: closed" << shed_
                              << "connections unanswered";
        }
        return fd >= 0 && spare_.valid();
    }

    int listeningFd_;
    Accepted accepted_;
    QSocketNotifier notifier_;
    UniqueFd spare_;
    QTimer rest_;
    qint64 shed_ = 0;
};

/// One accepted socket until its request is answered or handed to the WebSocket server.
class HttpServer::Connection : public QObject {
public:
    // The Connection becomes the socket's parent. The request timer starts here, so the whole
    // request must arrive within requestTimeoutMs (10 s by default).
    Connection(HttpServer& server, QTcpSocket* tcpSocket)
        : QObject(&server), socket(tcpSocket), writeTimeoutMs_(server.limits_.writeTimeoutMs) {
        socket->setParent(this);
        timer.setSingleShot(true);
        timer.start(server.limits_.requestTimeoutMs);
        writeTimer_.setSingleShot(true);
        connect(&writeTimer_, &QTimer::timeout, this, [this] {
            qCInfo(lcHttp) << "a receiver took nothing for" << writeTimeoutMs_
                           << "ms; dropping its response";
            socket->abort();
        });
    }

    QTcpSocket* socket;
    QTimer timer;
    // Set once a response has started or the socket has been handed off. Any later incoming data
    // is discarded.
    bool finished = false;

    void respond(const HttpResponse& response) {
        finished = true;
        timer.stop();
        // Every byte the receiver takes restarts the write time-out.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            writeTimer_.start(writeTimeoutMs_);
            sendMore();
        });
        writeTimer_.start(writeTimeoutMs_);
        socket->write(response.serialize());
        // When a device is given, bodyDeviceSize bytes from it follow the serialized part.
        // Otherwise remaining_ stays 0 and sendMore() closes the connection at once.
        if (response.bodyDevice) {
            device_ = response.bodyDevice;
            remaining_ = response.bodyDeviceSize;
        }
        sendMore();
    }

private:
    // Tops up the socket buffer from the device. For example, 300 KiB remaining and an empty
    // buffer give chunks at 0, 64, 128 and 192 KiB queued. The loop stops at 256 KiB, and the last
    // 44 KiB wait for bytesWritten.
    void sendMore() {
        while (remaining_ > 0 && socket->bytesToWrite() < streamBufferBytes) {
            const QByteArray chunk = device_->read(std::min(streamChunkBytes, remaining_));
            // A device that runs dry before its promised size makes the connection abort, instead
            // of closing normally as if the body were complete.
            if (chunk.isEmpty()) {
                qCWarning(lcHttp) << "a streamed body ended early; dropping the connection";
                remaining_ = 0;
                socket->abort();
                return;
            }
            remaining_ -= chunk.size();
            socket->write(chunk);
        }
        // closing_ keeps disconnectFromHost() to one call, although bytesWritten keeps calling
        // sendMore(). Qt's disconnectFromHost() first flushes what is buffered.
        if (remaining_ == 0 && !closing_) {
            closing_ = true;
            device_.reset();
            socket->disconnectFromHost();
        }
    }

    int writeTimeoutMs_;
    QTimer writeTimer_;
    std::shared_ptr<QIODevice> device_;
    qint64 remaining_ = 0;
    bool closing_ = false;
};

// tcpServer_ only binds. The WebSocket server never listens; it only receives sockets passed to
// it, and its newConnection signal drives onWebSocketReady().
HttpServer::HttpServer(Limits limits, QObject* parent)
    : QObject(parent),
      limits_(limits),
      tcpServer_(std::make_unique<QTcpServer>()),
      counts_(std::make_shared<ConnectionCounts>()),
      webSocketServer_(std::make_unique<QWebSocketServer>(QStringLiteral("quorva-devstack"),
                                                          QWebSocketServer::NonSecureMode)) {
    connect(webSocketServer_.get(), &QWebSocketServer::newConnection, this,
            &HttpServer::onWebSocketReady);
}

// Pending upgrade sockets have no parent, so they are deleted here. Disconnecting first stops
// their disconnected handler from editing pendingUpgrades_ during the loop.
HttpServer::~HttpServer() {
    // Sockets still in the WebSocket handshake belong to nobody else.
    for (const PendingUpgrade& pending : pendingUpgrades_) {
        pending.socket->disconnect();
        delete pending.socket;
    }
}

void HttpServer::addRoute(QString path, Match match, Handler handler, RouteOptions options) {
    // Routes keep their insertion order. findRoute() returns the first exact match.
    routes_.push_back(Route{std::move(path), match, std::move(handler), options});
}

// Each call appends lowercased names, so names from earlier calls stay accepted.
void HttpServer::setAcceptedHostNames(const QStringList& names) {
    for (const QString& name : names) {
        acceptedHostNames_.append(name.toLower());
    }
}

int HttpServer::connectionCount() const {
    return counts_->total;
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    if (!tcpServer_->listen(address, port)) {
        return false;
    }
    // QTcpServer only binds; connections are taken by the acceptor.
    tcpServer_->pauseAccepting();
    acceptor_ = std::make_unique<Acceptor>(
        tcpServer_->socketDescriptor(),
        [this](int fd, const QHostAddress& peer) {
            const QString key = addressKey(peer);
            const auto it = counts_->perAddress.find(key);
            // Checked before any socket object is made. For example, with 64 connections already
            // open from one address, the 65th is closed unanswered.
            if (counts_->total >= limits_.maxConnections ||
                (it != counts_->perAddress.end() &&
                 it->second >= limits_.maxConnectionsPerAddress)) {
                ::close(fd);
                return;
            }
            auto socket = std::make_unique<QTcpSocket>();
            // If QTcpSocket cannot adopt the descriptor, the descriptor is closed here, and the
            // unique_ptr deletes the unconnected socket object.
            if (!socket->setSocketDescriptor(fd)) {
                ::close(fd);
                return;
            }
            // From here on the connection counts. The slot is owned by the socket, so it is never
            // deleted directly.
            new ConnectionSlot(counts_, key, socket.get());
            onNewConnection(std::move(socket));
        },
        nullptr);
    // The address the server listens on is a name its clients use.
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6) {
        for (const QHostAddress& local : QNetworkInterface::allAddresses()) {
            acceptedHostNames_.append(local.toString().toLower());
        }
    } else {
        acceptedHostNames_.append(address.toString().toLower());
    }
    return true;
}

quint16 HttpServer::serverPort() const {
    return tcpServer_->serverPort();
}

QString HttpServer::errorString() const {
    return tcpServer_->errorString();
}

bool HttpServer::acceptsHost(const HttpRequest& request) const {
    const auto header = request.header("host");
    const auto name = header ? hostNameOf(*header) : std::nullopt;
    if (!name) {
        return false;
    }
    if (*name == u"localhost" || acceptedHostNames_.contains(*name)) {
        return true;
    }
    const QHostAddress literal(*name);
    return !literal.isNull() && literal.isLoopback();
}

void HttpServer::onNewConnection(std::unique_ptr<QTcpSocket> socket) {
    auto* connection = new Connection(*this, socket.release());
    // The Connection, and with it the socket, is deleted later once the peer disconnects. The
    // timer's expiry answers 408.
    connect(connection->socket, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    connect(&connection->timer, &QTimer::timeout, connection,
            [connection] { connection->respond(HttpResponse::text(408, "timeout\n")); });
    connect(connection->socket, &QTcpSocket::readyRead, connection, [this, connection] {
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
        if (!acceptsHost(head.request)) {
            connection->respond(HttpResponse::text(421, "unknown host\n"));
            return;
        }
        // A route's own limit is checked against the declared length before the body arrives. For
        // example, a limit of 1000 with a length of 5000 gives 413. A negative limit skips this
        // check.
        if (const Route* route = findRoute(head.request.path);
            route && route->options.maxBodyBytes >= 0 &&
            head.contentLength > route->options.maxBodyBytes) {
            connection->respond(HttpResponse::text(413, "body too large\n"));
            return;
        }
        // The head is complete but the body has not fully arrived. Bytes past the declared body
        // are ignored.
        if (bytes.size() < head.headSize + head.contentLength) {
            return;
        }
        head.request.body = bytes.mid(head.headSize, head.contentLength);
        head.request.peerAddress = connection->socket->peerAddress();
        dispatch(*connection, head.request);
    });
}

// For "/api/rooms/1", prefix routes "/api" and "/api/rooms" give "/api/rooms". An exact match
// returns at once, even if a prefix seen earlier matched too.
const HttpServer::Route* HttpServer::findRoute(const QString& path) const {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        if (route.match == Match::exact && route.path == path) {
            return &route;
        }
        if (route.match == Match::prefix && path.startsWith(route.path) &&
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
    // A route that consents to an upgrade on a request that isn't one gets a 400.
    if (!request.isWebSocketUpgrade()) {
        connection.respond(HttpResponse::text(400, "websocket upgrade expected\n"));
        return;
    }
    startUpgrade(connection, std::get<WebSocketHandler>(std::move(result)));
}

// The Connection gives up the socket: its timer stops, its signal links to the socket are cut, and
// the socket is unparented so that deleting the Connection leaves the socket alive.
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
    // The request bytes are still unread (only peeked), so QWebSocketServer reads the handshake
    // from the start.
    webSocketServer_->handleConnection(socket);
}

void HttpServer::onWebSocketReady() {
    // nextPendingConnection() yields a new QWebSocket, so each one is paired with its pending
    // socket by peer port and address.
    while (QWebSocket* raw = webSocketServer_->nextPendingConnection()) {
        std::unique_ptr<QWebSocket> webSocket(raw);
        const auto it = std::find_if(pendingUpgrades_.begin(), pendingUpgrades_.end(),
                                     [&webSocket](const auto& p) {
                                         return p.socket->peerPort() == webSocket->peerPort() &&
                                                p.socket->peerAddress() == webSocket->peerAddress();
                                     });
        if (it == pendingUpgrades_.end()) {
            qCWarning(lcHttp) << "WebSocket without a pending upgrade; closing it";
            // The unique_ptr deletes the unmatched WebSocket at the end of this pass.
            continue;
        }
        // Takes ownership of the unparented socket parked by startUpgrade().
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
