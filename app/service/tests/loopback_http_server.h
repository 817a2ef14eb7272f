// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers
// each with a script of raw bytes, which may be late, stop half-way or close the connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QTcpSocket;

namespace quorva::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  ///< path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    /// The first header of that name (case-insensitive).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

/// What the server does with one request.
struct Script {
    struct Step {
        std::chrono::milliseconds delay{0};
        QByteArray bytes;
    };
    enum class Then { keepAlive, close, stall };

    std::vector<Step> steps;
    Then then = Then::keepAlive;

    /// A complete reply with a Content-Length header and any extra header lines.
    static Script reply(int status, QByteArray body = {}, QByteArray extraHeaders = {});
    /// Any bytes at all, then `then`.
    static Script raw(QByteArray bytes, Then then = Then::close);
    /// Answers nothing and keeps the connection open.
    static Script silence();

    /// The same script, started `delay` later.
    Script after(std::chrono::milliseconds delay) &&;
    /// Sends `bytes` `delay` after the previous step.
    Script andThen(std::chrono::milliseconds delay, QByteArray bytes, Then then) &&;
};

class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<Script(const RecordedRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer() override;

    quint16 port() const { return server_.serverPort(); }
    /// "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString& path = {}) const;
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void play(QTcpSocket* socket, Script script, std::size_t step);

    QTcpServer server_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
};

/// A loopback port that accepts no connection: its listen queue is full, so connecting
/// stalls until the client gives up.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    quint16 port_ = 0;
};

/// A loopback port on which nothing listens.
quint16 closedPort();

}  // namespace quorva::test
