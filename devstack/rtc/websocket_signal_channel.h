// LiveKit signalling on a real WebSocket: the SignalChannel the program gives each
// participant.
#pragma once

#include "http/websocket_connection.h"
#include "rtc/signal_channel.h"

#include <memory>

namespace quorva::devstack {

/// LiveKit signalling over an upgraded WebSocket: binary frames only, each at most
/// `maxFrameBytes`. A client that leaves more than `maxUnsentBytes` unread is dropped
/// (closed() follows). Thread: the connection's thread.
class WebSocketSignalChannel : public SignalChannel {
    Q_OBJECT
public:
    WebSocketSignalChannel(std::unique_ptr<WebSocketConnection> connection, qint64 maxFrameBytes,
                           qint64 maxUnsentBytes);
    ~WebSocketSignalChannel() override;

    void send(const QByteArray& frame) override;
    void close(SignalCloseReason reason) override;

private:
    std::unique_ptr<WebSocketConnection> connection_;
    qint64 maxUnsentBytes_;
};

}  // namespace quorva::devstack
