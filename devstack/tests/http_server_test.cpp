// The HTTP front over real TCP on loopback: who may connect, which names it answers to,
// and what happens to receivers that do not read.
#include "http/http_server.h"
#include "http/descriptors.h"
#include "http/log_text.h"
#include "rtc/websocket_signal_channel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorva::devstack {
namespace {

// One QCoreApplication is made on first use and kept for the whole process; argc and argv are
// static because Qt needs them to stay valid as long as the application lives.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "devstack_http_server_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// Runs the event loop until `done` holds; false after the (generous) time-out.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 15'000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        // Waits at most 10 ms per pass, so the condition is checked often while socket and server
        // events are still delivered.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class HttpServerTest : public ::testing::Test {
protected:
    // Makes sure the application object exists before any socket or server is created.
    void SetUp() override { application(); }

    // Each test gets a fresh server with the given limits. It accepts support.example as a host
    // name besides loopback and has one /hello route. Port 0 lets the system choose a free port.
    void start(HttpServer::Limits limits = {}) {
        server = std::make_unique<HttpServer>(limits);
        server->setAcceptedHostNames({QStringLiteral("support.example")});
        server->addRoute(QStringLiteral("/hello"), HttpServer::Match::exact,
                         [](const HttpRequest&) { return HttpResponse::text(200, "hello\n"); });
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    }

    std::unique_ptr<QTcpSocket> connectFrom(const char* source) {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(source)), 0));
        socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
        return socket;
    }

    /// Sends `bytes` and returns everything received until the server closed.
    QByteArray exchange(const QByteArray& bytes, const char* source = "127.0.0.1") {
        auto socket = connectFrom(source);
        socket->write(bytes);
        QByteArray received;
        EXPECT_TRUE(waitFor([&] {
            // Data is gathered on every pass because the reply can arrive before the close;
            // whatever is still buffered after the close is added on return.
            received += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        }));
        return received + socket->readAll();
    }

    std::unique_ptr<HttpServer> server;
};

TEST_F(HttpServerTest, AnswersOnlyToLoopbackAndItsPublicNames) {
    start();
    // Loopback literals, localhost in any letter case and the configured name with any numeric
    // port get 200. Other names, names that only begin with a loopback name, a non-numeric port,
    // an unclosed IPv6 bracket and a missing Host header get 421.
    const std::pair<const char*, const char*> cases[] = {
        {"Host: 127.0.0.1:7880\r\n", "200"},
        {"Host: 127.0.0.9\r\n", "200"},
        {"Host: localhost:7880\r\n", "200"},
        {"Host: LOCALHOST\r\n", "200"},
        {"Host: [::1]:7880\r\n", "200"},
        {"Host: support.example\r\n", "200"},
        {"Host: Support.Example:443\r\n", "200"},
        {"Host: attacker.example\r\n", "421"},
        {"Host: 127.0.0.1.attacker.example\r\n", "421"},
        {"Host: localhost.attacker.example:7880\r\n", "421"},
        {"Host: 192.0.2.1\r\n", "421"},
        {"Host: support.example:x\r\n", "421"},
        {"Host: [::1\r\n", "421"},
        {"", "421"},
    };
    for (const auto& [host, status] : cases) {
        const QByteArray reply = exchange(QByteArray("GET /hello HTTP/1.1\r\n") + host + "\r\n");
        // Bytes 9 to 11 of the reply are the status code that follows "HTTP/1.1 ".
        EXPECT_EQ(reply.mid(9, 3), QByteArray(status)) << host;
    }
}

TEST_F(HttpServerTest, RouteBodyLimitIsCheckedBeforeTheBodyArrives) {
    start();
    // RouteOptions{16} gives this route a body limit of 16 bytes, and the handler replies with the
    // size of the body it received.
    server->addRoute(
        QStringLiteral("/small"), HttpServer::Match::exact,
        [](const HttpRequest& request) {
            return HttpResponse::text(200, QByteArray::number(request.body.size()));
        },
        HttpServer::RouteOptions{16});
    // Only the head is sent: the refusal must not wait for 100 bytes that never come.
    EXPECT_TRUE(exchange("POST /small HTTP/1.1\r\nHost: localhost\r\nContent-Length: 17\r\n\r\n")
                    .startsWith("HTTP/1.1 413"));
    // Exactly 16 bytes fit, and the handler echoes the body size, so the reply ends with "16".
    const QByteArray fits = exchange(
        "POST /small HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16\r\n\r\n"
        "0123456789abcdef");
    EXPECT_TRUE(fits.startsWith("HTTP/1.1 200")) << fits.toStdString();
    EXPECT_TRUE(fits.endsWith("\r\n\r\n16"));
}

TEST_F(HttpServerTest, ConnectionsAreCappedPerAddressAndInTotal) {
    HttpServer::Limits limits;
    limits.maxConnectionsPerAddress = 2;
    limits.maxConnections = 3;
    start(limits);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    held.push_back(connectFrom("127.0.0.1"));
    held.push_back(connectFrom("127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 2; }));

    // A connection counts as refused when the server closes it; waitFor gives up after 15 s if it
    // stays open.
    const auto refused = [&](const char* source) {
        auto socket = connectFrom(source);
        return waitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; });
    };
    EXPECT_TRUE(refused("127.0.0.1"));
    held.push_back(connectFrom("127.0.0.2"));
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 3; }));
    EXPECT_TRUE(refused("127.0.0.3"));
    EXPECT_EQ(server->connectionCount(), 3);

    // A place that frees up is given again.
    held.front()->abort();
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 2; }));
    const QByteArray reply =
        exchange("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", "127.0.0.1");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.toStdString();
}

TEST_F(HttpServerTest, StreamsALargeBodyAndDropsAReceiverThatStopsReading) {
    HttpServer::Limits limits;
    // A 300 ms write time-out bounds how long the server waits on a receiver that takes no data.
    limits.writeTimeoutMs = 300;
    start(limits);
    // More than loopback's socket buffers hold, so that a receiver that reads nothing
    // holds the sender up.
    QByteArray block(4093, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) {
        // Multiplying the index by 7 and truncating to char fills the block with varied bytes, so
        // a chunk sent out of place would not compare equal.
        block[i] = static_cast<char>(i * 7);
    }
    // 4093 × 6147 = 25,159,671 bytes, which is the Content-Length checked below.
    const QByteArray file = block.repeated(6147);
    server->addRoute(QStringLiteral("/file"), HttpServer::Match::exact,
                     [&file](const HttpRequest&) {
                         // The body comes from a device of stated size, so the server streams it
                         // instead of sending it from one array; the buffer is opened read-only
                         // before it is handed over.
                         HttpResponse response;
                         auto device = std::make_shared<QBuffer>();
                         device->setData(file);
                         device->open(QIODevice::ReadOnly);
                         response.bodyDeviceSize = file.size();
                         response.bodyDevice = std::move(device);
                         return response;
                     });

    const QByteArray whole = exchange("GET /file HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The first blank line separates head from body, and the body must equal the file byte for
    // byte.
    const qsizetype split = whole.indexOf("\r\n\r\n");
    ASSERT_GT(split, 0);
    EXPECT_TRUE(whole.left(split).contains("Content-Length: 25159671"));
    EXPECT_TRUE(whole.mid(split + 4) == file);

    // This receiver asks and then takes nothing: the server gives up on it.
    auto stalled = connectFrom("127.0.0.1");
    // A one-byte read buffer stops the client from draining its socket, so the server's writes
    // back up.
    stalled->setReadBufferSize(1);
    stalled->write("GET /file HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The connection is first seen open, then gone once the server's write time-out has passed.
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }));
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
}

TEST_F(HttpServerTest, AtTheDescriptorLimitAWaitingConnectionIsClosedAndServiceGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer's type check opens a pipe the first time it meets a type;
    // with the descriptor table full that fails and it reports a false type error.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    start();
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // The soft limit is set 64 above the descriptors open now, so the filling loop below ends
    // quickly.
    lowered.rlim_cur = openDescriptorCount() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Fill the table, then leave exactly one descriptor: the client's socket takes it,
    // and the server has none left to accept the connection with.
    std::vector<int> ballast;
    // Opening /dev/null until open fails uses up every descriptor left under the lowered limit.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        ballast.push_back(fd);
    }
    ::close(ballast.back());
    ballast.pop_back();
    // The client's socket takes the one descriptor freed above, so the server's accept finds none.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->serverPort());
    const bool closed =
        waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; });
    // The descriptors are released and the limit restored before any check, so a failure does not
    // leave later tests short of descriptors.
    client.abort();
    for (const int fd : ballast) {
        ::close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_TRUE(closed) << "the connection waited at the limit instead of being closed";

    // A normal request afterwards shows that the server goes on accepting once descriptors are
    // free again.
    const QByteArray reply = exchange("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.toStdString();
}

TEST_F(HttpServerTest, ASignallingClientThatDoesNotReadIsDropped) {
    start();
    std::unique_ptr<WebSocketSignalChannel> channel;
    // The route's handler keeps the upgraded connection as a signalling channel that the test then
    // writes into.
    server->addRoute(QStringLiteral("/ws"), HttpServer::Match::exact, [&](const HttpRequest&) {
        return HttpServer::RouteResult(
            HttpServer::WebSocketHandler([&](std::unique_ptr<WebSocketConnection> connection) {
                channel = std::make_unique<WebSocketSignalChannel>(std::move(connection),
                                                                   1024 * 1024, 256 * 1024);
            }));
    });
    auto client = connectFrom("127.0.0.1");
    client->write(
        "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n");
    // The channel exists only after the server has completed the upgrade handshake.
    ASSERT_TRUE(waitFor([&] { return channel != nullptr; }));
    client->setReadBufferSize(1);  // from now on it takes (almost) nothing
    bool closed = false;
    // The flag is set from the channel's own closed signal, so the send loop stops as soon as the
    // server drops the client.
    QObject::connect(channel.get(), &SignalChannel::closed, [&closed] { closed = true; });
    // At most 2000 frames of 64 KiB, 125 MiB in all, are sent.
    const QByteArray frame(64 * 1024, 'x');
    // Loopback buffers hold some megabytes; far fewer than this many frames get through.
    for (int i = 0; i < 2000 && !closed; ++i) {
        // Events are processed after each send so the server can attempt the write and notice the
        // stalled receiver.
        channel->send(frame);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(closed);
}

// Lowers the soft limit to at most 256. It then expects raiseOpenFileLimit to return the hard
// limit and openFileLimit to report it, and restores the original limit at the end.
TEST(OpenFileLimit, IsRaisedToTheHardLimit) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(raiseOpenFileLimit(), original.rlim_max);
    EXPECT_EQ(openFileLimit(), original.rlim_max);
    setrlimit(RLIMIT_NOFILE, &original);
}

TEST(Loggable, CutsAndEscapesClientText) {
    const std::pair<std::string, QString> cases[] = {
        {"track-1", QStringLiteral("track-1")},
        {"a\nb\r\x1b[31m", QStringLiteral("a\\u000ab\\u000d\\u001b[31m")},
        {"back\\slash", QStringLiteral("back\\\\slash")},
        {"\xe2\x80\xae"
         "evil",
         QStringLiteral("\\u202eevil")},
        {std::string(200, 'x'), QString(200, u'x')},
        {std::string(5000, 'y'), QString(200, u'y') + u'…'},
        {"Grüße 👋", QStringLiteral("Grüße 👋")},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(loggable(std::string_view(text)), shown) << text;
    }
}

}  // namespace
}  // namespace quorva::devstack
