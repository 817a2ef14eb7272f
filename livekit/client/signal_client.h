// LiveKit's signal connection: one WebSocket carrying binary SignalRequest and
// SignalResponse messages, with the ping/pong keep-alive the server asks for.
#pragma once

#include <livekit_rtc.pb.h>

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <functional>

namespace quorva::livekit::detail {

/// Thread: the Qt thread that creates it. Callbacks run on that thread and may destroy
/// the client only through deleteLater().
class SignalClient : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const ::livekit::SignalResponse&)> response;
        /// The socket closed or failed, or the server stopped answering pings; `opened`
        /// tells whether the WebSocket upgrade had completed. Called at most once.
        std::function<void(const QString& reason, bool opened, bool pingTimeout)> closed;
    };

    explicit SignalClient(Callbacks callbacks, QObject* parent = nullptr);
    ~SignalClient() override;

    /// Opens the WebSocket with the token in the Authorization header.
    void open(const QUrl& url, const QString& token);
    void send(const ::livekit::SignalRequest& request);
    /// Sends a ping every interval and reports a close when no message at all arrived
    /// within the time-out. Both must be positive.
    void startPing(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);
    /// Sends LeaveRequest{CLIENT_INITIATED, DISCONNECT} and closes with code 1000; waits
    /// at most `flushTimeout` for the close to complete. No callback follows.
    QCoro::Task<> leave(std::chrono::milliseconds flushTimeout);
    /// Closes without a leave; no callback follows.
    void abort();

private:
    void onBinaryMessage(const QByteArray& message);
    void onClosed(const QString& reason, bool pingTimeout);

    Callbacks callbacks_;
    QWebSocket socket_;
    QTimer pingTimer_;
    QTimer pingTimeout_;
    bool opened_ = false;
    bool done_ = false;
    qint64 lastRttMs_ = 0;
};

}  // namespace quorva::livekit::detail
