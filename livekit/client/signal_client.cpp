/*
 * Wraps a QWebSocket for LiveKit signalling. send serialises a SignalRequest into one binary
 * frame, and each binary frame received is parsed and passed to the response callback. After
 * startPing, a repeating timer sends pings that carry the last measured round trip. A single-shot
 * watchdog, restarted by every incoming frame, reports a close when it expires. The done_ flag is
 * shared by every path: once leave, abort, the destructor or the first close sets it, sends and
 * incoming frames are ignored and the closed callback can no longer fire.
 */
#include "signal_client.h"

#include "wakeup.h"

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QNetworkRequest>

namespace quorva::livekit::detail {

namespace proto = ::livekit;

SignalClient::SignalClient(Callbacks callbacks, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)) {
    // Join responses and offers can be large; no frame limit below the server's own.
    socket_.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
    // opened_ records that the upgrade completed. send drops requests until then, and onClosed
    // passes the flag on as `opened`.
    connect(&socket_, &QWebSocket::connected, this, [this] { opened_ = true; });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, &SignalClient::onBinaryMessage);
    // A close with no reason gets a generic text. The error handler below may also reach onClosed,
    // and the done_ guard there keeps only the first report.
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        const QString reason = socket_.closeReason().isEmpty()
                                   ? QStringLiteral("the signal connection closed")
                                   : socket_.closeReason();
        onClosed(reason, false);
    });
    connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { onClosed(socket_.errorString(), false); });
    pingTimer_.setSingleShot(false);
    // Each ping carries the current wall-clock milliseconds and the round trip measured from the
    // previous pong, which is zero before any pong.
    connect(&pingTimer_, &QTimer::timeout, this, [this] {
        proto::SignalRequest request;
        request.mutable_ping_req()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
        request.mutable_ping_req()->set_rtt(lastRttMs_);
        send(request);
    });
    pingTimeout_.setSingleShot(true);
    // Only this path passes pingTimeout as true, which makes onClosed abort the socket itself.
    connect(&pingTimeout_, &QTimer::timeout, this,
            [this] { onClosed(QStringLiteral("ping timeout"), true); });
}

// done_ is set and this object is disconnected from the socket before the abort, so the abort's
// own signals cannot reach onClosed or the callbacks during destruction.
SignalClient::~SignalClient() {
    done_ = true;
    socket_.disconnect(this);
    socket_.abort();
}

void SignalClient::open(const QUrl& url, const QString& token) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    socket_.open(request);
}

void SignalClient::send(const proto::SignalRequest& request) {
    if (done_ || !opened_) {
        return;
    }
    QByteArray frame(static_cast<qsizetype>(request.ByteSizeLong()), Qt::Uninitialized);
    request.SerializeToArray(frame.data(), static_cast<int>(frame.size()));
    socket_.sendBinaryMessage(frame);
}

// onBinaryMessage restarts the watchdog only when its interval is positive and pings are running,
// so frames that arrive before this call do not arm it.
void SignalClient::startPing(std::chrono::milliseconds interval,
                             std::chrono::milliseconds timeout) {
    pingTimer_.start(interval);
    pingTimeout_.setInterval(timeout);
    pingTimeout_.start();
}

QCoro::Task<> SignalClient::leave(std::chrono::milliseconds flushTimeout) {
    if (done_) {
        co_return;
    }
    proto::SignalRequest request;
    request.mutable_leave()->set_reason(proto::CLIENT_INITIATED);
    request.mutable_leave()->set_action(proto::LeaveRequest::DISCONNECT);
    // The leave must go out before done_ is set, because send drops every request afterwards.
    send(request);
    done_ = true;
    pingTimer_.stop();
    pingTimeout_.stop();
    // An already unconnected socket needs no close and no wait.
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        co_return;
    }
    socket_.close(QWebSocketProtocol::CloseCodeNormal);
    // Not a QCoro signal wait: the socket may report "disconnected" more than once, and
    // a second queued report would resume a finished wait. Both wake-ups are queued with
    // the frame-local timer as context, so the caller never continues inside the socket's
    // own signal (it may destroy this client) and nothing reaches a finished frame.
    Wakeup wakeup;
    // The timer lives in the coroutine frame, so connections that use it as context end when the
    // frame is destroyed.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(
        &deadline, &QTimer::timeout, &deadline, [&wakeup] { wakeup.notifyAll(); },
        Qt::QueuedConnection);
    connect(
        &socket_, &QWebSocket::disconnected, &deadline, [&wakeup] { wakeup.notifyAll(); },
        Qt::QueuedConnection);
    deadline.start(flushTimeout);
    // Re-checks the state after every wake-up, so a duplicate or late disconnected report only
    // ends the loop once the socket is really unconnected or the deadline has fired.
    while (socket_.state() != QAbstractSocket::UnconnectedState && deadline.isActive()) {
        co_await wakeup.wait();
    }
}

// Unlike onClosed, this path never runs the closed callback.
void SignalClient::abort() {
    done_ = true;
    pingTimer_.stop();
    pingTimeout_.stop();
    socket_.abort();
}

void SignalClient::onBinaryMessage(const QByteArray& message) {
    if (done_) {
        return;
    }
    // Any frame, not only a pong, counts as a sign of life for the watchdog.
    if (pingTimeout_.interval() > 0 && pingTimer_.isActive()) {
        pingTimeout_.start();
    }
    proto::SignalResponse response;
    if (!response.ParseFromArray(message.constData(), static_cast<int>(message.size()))) {
        return;  // a frame this schema cannot read is skipped, as LiveKit's SDKs do
    }
    if (response.has_pong_resp()) {
        // Measured from the echoed ping timestamp: a ping stamped 1000 whose pong is read at 1080
        // gives 80 ms, which the next ping reports.
        lastRttMs_ =
            QDateTime::currentMSecsSinceEpoch() - response.pong_resp().last_ping_timestamp();
    }
    if (callbacks_.response) {
        callbacks_.response(response);
    }
}

void SignalClient::onClosed(const QString& reason, bool pingTimeout) {
    if (done_) {
        return;
    }
    done_ = true;
    pingTimer_.stop();
    pingTimeout_.stop();
    const bool wasOpened = opened_;
    // Only the ping timeout needs an abort; for a socket close or error, the socket has already
    // reported the failure itself.
    if (pingTimeout) {
        socket_.abort();
    }
    if (callbacks_.closed) {
        callbacks_.closed(reason, wasOpened, pingTimeout);
    }
}

}  // namespace quorva::livekit::detail
