/*
 * Implements a scriptable loopback HTTP/1.1 server for tests on top of QTcpServer. accept hands
 * each new socket to readFrom, which keeps the bytes received so far in the socket's dynamic
 * properties until a whole request (head plus Content-Length body) is there. It then records the
 * request, asks the handler for a Script and passes that Script to play. play writes each step
 * after its delay using single-shot timers. When the steps run out, it reads the next buffered
 * request, closes the connection, or goes silent. StalledListener uses raw POSIX sockets with a
 * zero backlog filled by connections that are never accepted; closedPort yields a port whose
 * listener has just closed.
 */
#include "loopback_http_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorva::test {

// Scans the headers in the order they were recorded, so with duplicate names the first one wins;
// the case-insensitive compare makes "content-length" match "Content-Length".
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// One step with no delay holds the whole reply, and Content-Length is the body's byte count, so
// reply(200, "abc") sends "Content-Length: 3". Each line of extraHeaders must end with its own
// \r\n, because only the blank line is added after them.
Script Script::reply(int status, QByteArray body, QByteArray extraHeaders) {
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + " Reason\r\n" +
                       "Content-Length: " + QByteArray::number(body.size()) + "\r\n" +
                       extraHeaders + "\r\n" + body;
    return Script{{{std::chrono::milliseconds{0}, bytes}}, Then::keepAlive};
}

Script Script::raw(QByteArray bytes, Then then) {
    return Script{{{std::chrono::milliseconds{0}, std::move(bytes)}}, then};
}

// With no steps, play reaches the end at once, and stall then neither replies nor closes.
Script Script::silence() {
    return Script{{}, Then::stall};
}

// An empty script first gets one empty step to carry the delay, so silence().after(d) waits d,
// writes nothing, then stalls. Only the first step's delay grows, so later steps keep their
// spacing.
Script Script::after(std::chrono::milliseconds delay) && {
    if (steps.empty()) {
        steps.push_back({});
    }
    steps.front().delay += delay;
    return std::move(*this);
}

// The new step is timed from the previous write, and the last call's `next` replaces the script's
// end action.
Script Script::andThen(std::chrono::milliseconds delay, QByteArray bytes, Then next) && {
    steps.push_back({delay, std::move(bytes)});
    then = next;
    return std::move(*this);
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    // Port 0 lets the system choose a free port; port() and url() read it back.
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on loopback");
    }
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QString LoopbackHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

// Takes every pending connection on each signal. Parenting ties each socket's lifetime to the
// server, and deleteLater frees a socket once the client disconnects.
void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket* socket) {
    // One request at a time per connection: the buffer lives on the socket.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // headEnd is where the blank line starts; the body begins four bytes later.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // A request that arrives while the previous reply is still playing waits in the buffer; play
    // calls back here after a keepAlive end to serve it.
    if (headEnd < 0 || socket->property("busy").toBool()) {
        socket->setProperty("buffer", buffer);
        return;
    }
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype length = 0;
    // Starts at 1 to skip the request line. If Content-Length appears twice, the last one wins;
    // without it the body length is 0.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            length = value.toLongLong();
        }
    }
    // Example: a 100-byte head with Content-Length 20 needs 124 buffered bytes; until then the
    // bytes wait for the next readyRead.
    if (buffer.size() < headEnd + 4 + length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    request.body = buffer.mid(headEnd + 4, length);
    // Bytes after this request stay buffered as the start of the next one.
    socket->setProperty("buffer", buffer.mid(headEnd + 4 + length));
    socket->setProperty("busy", true);
    requests_.push_back(request);
    // The handler gets the stored copy, so requests() already lists this request while its reply
    // plays.
    play(socket, handler_(requests_.back()), 0);
}

void LoopbackHttpServer::play(QTcpSocket* socket, Script script, std::size_t step) {
    // keepAlive clears busy and parses the buffer right away, because bytes already buffered raise
    // no new readyRead; close hangs up; stall leaves the socket open and silent.
    if (step == script.steps.size()) {
        switch (script.then) {
            case Script::Then::keepAlive:
                socket->setProperty("busy", false);
                readFrom(socket);
                break;
            case Script::Then::close:
                socket->disconnectFromHost();
                break;
            case Script::Then::stall:
                break;
        }
        return;
    }
    const auto delay = script.steps[step].delay;
    // The timer's context is the socket, so a deleted socket cancels its pending writes. Each call
    // copies the script into the next one, and each step's delay counts from the previous write.
    QTimer::singleShot(delay, socket, [this, socket, script = std::move(script), step] {
        socket->write(script.steps[step].bytes);
        socket->flush();
        play(socket, script, step + 1);
    });
}

StalledListener::StalledListener() {
    // Raw sockets let the backlog be 0 and leave every connection unaccepted.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed port makes bind choose one; getsockname writes it back into address, which the
    // filler sockets then connect to.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue; later handshakes go unanswered.
    for (int i = 0; i < 4; ++i) {
        // The connects are non-blocking, so the constructor never waits on a handshake; the
        // descriptors are kept only so the destructor can close them.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
}

StalledListener::~StalledListener() {
    for (const int filler : fillers_) {
        ::close(filler);
    }
    ::close(listener_);
}

// The QTcpServer closes when it goes out of scope, so the returned port had a listener a moment
// ago and has none now.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}  // namespace quorva::test
