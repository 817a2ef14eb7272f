// The signal connection's keep-alive against a WebSocket server on loopback, with short
// ping timing so the test runs in well under a second.
#include "client/signal_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <optional>

namespace quorva::livekit::detail {
namespace {

namespace proto = ::livekit;
using namespace std::chrono_literals;

// Creates the process's only QCoreApplication on the first call and returns the same one on every
// later call. argc and argv are static because QCoreApplication keeps references to them.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "signal_client_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Turns the event loop until done() holds or the limit passes. Each turn waits at most 10 ms, so
// the clock is checked again often. done() is evaluated once more at the end, so a condition met
// on the last turn still counts.
template <typename Done>
bool runUntil(Done done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
}

/// Accepts one connection and answers each ping with a pong while `answering` is set.
class PongServer {
public:
    // Listens on a free loopback port; each new connection replaces any earlier socket.
    PongServer() : server_(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            socket_.reset(server_.nextPendingConnection());
            QObject::connect(
                socket_.get(), &QWebSocket::binaryMessageReceived, [this](const QByteArray& frame) {
                    proto::SignalRequest request;
                    // Ignores frames that do not parse or carry no ping, and ignores all frames
                    // while answering is off. Turning answering off is how the test makes the
                    // server fall silent.
                    if (!answering ||
                        !request.ParseFromArray(frame.constData(),
                                                static_cast<int>(frame.size())) ||
                        !request.has_ping_req()) {
                        return;
                    }
                    ++pings;
                    proto::SignalResponse pong;
                    // The pong echoes the timestamp of the ping it answers.
                    pong.mutable_pong_resp()->set_last_ping_timestamp(
                        request.ping_req().timestamp());
                    socket_->sendBinaryMessage(QByteArray::fromStdString(pong.SerializeAsString()));
                });
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/rtc").arg(server_.serverPort()));
    }
    // True from the first accepted connection on, since the socket is kept.
    bool connected() const { return socket_ != nullptr; }

    bool answering = true;
    int pings = 0;

private:
    QWebSocketServer server_;
    std::unique_ptr<QWebSocket> socket_;
};

struct Closed {
    QString reason;
    bool opened = false;
    bool pingTimeout = false;
};

// Phase one sends pings every 20 ms and answers them for twice the 300 ms timeout; the connection
// must survive with at least 3 pongs. Phase two turns answering off, and the client must close
// with pingTimeout and opened both set.
TEST(SignalClientTest, ClosesWhenTheServerStopsAnsweringWithinThePingTimeout) {
    application();
    PongServer server;
    int pongs = 0;
    QElapsedTimer sinceLastMessage;
    sinceLastMessage.start();
    qint64 silenceMs = 0;
    std::optional<Closed> closed;
    SignalClient client({.response =
                             [&](const proto::SignalResponse& response) {
                                 pongs += response.has_pong_resp() ? 1 : 0;
                                 // Restarting on every response makes silenceMs measure the time
                                 // since the last message of any kind.
                                 sinceLastMessage.restart();
                             },
                         .closed =
                             [&](const QString& reason, bool opened, bool pingTimeout) {
                                 silenceMs = sinceLastMessage.elapsed();
                                 closed = Closed{reason, opened, pingTimeout};
                             }});
    client.open(server.url(), QStringLiteral("token"));
    // 10 s is only a ceiling; the loop returns as soon as the socket is accepted.
    ASSERT_TRUE(runUntil([&] { return server.connected(); }, 10s));

    constexpr auto timeout = 300ms;
    client.startPing(20ms, timeout);
    // Answered pings keep the connection past several time-outs.
    runUntil([&] { return closed.has_value(); }, 2 * timeout);
    ASSERT_FALSE(closed) << closed->reason.toStdString();
    EXPECT_GE(pongs, 3);

    server.answering = false;
    ASSERT_TRUE(runUntil([&] { return closed.has_value(); }, 10s));
    // Counted from the last message; a coarse QTimer may fire up to 5 % early.
    EXPECT_GE(silenceMs, timeout.count() * 9 / 10);
    EXPECT_TRUE(closed->pingTimeout);
    EXPECT_TRUE(closed->opened);
    EXPECT_EQ(closed->reason, QStringLiteral("ping timeout"));
}

}  // namespace
}  // namespace quorva::livekit::detail
