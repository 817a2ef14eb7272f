// The one way data packets leave the client: in order, with back-pressure on the
// reliable channel, and failing cleanly once the room has disconnected.
#pragma once

#include "peer_connection.h"
#include "wakeup.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

namespace quorva::livekit::detail {

/// Shared by the room and its outgoing stream writers, so a writer that outlives the
/// connection fails instead of touching a destroyed room.
/// Thread: the room's thread.
class ReliableSender : public QObject, public std::enable_shared_from_this<ReliableSender> {
    Q_OBJECT
public:
    /// A send waits while the channel holds more than this many bytes not yet sent...
    static constexpr quint64 highWaterBytes = 1024 * 1024;
    /// ...and resumes once it falls to this.
    static constexpr quint64 lowWaterBytes = 256 * 1024;

    explicit ReliableSender(PeerConnection* publisher);

    /// Sends the packets back to back, after every batch handed in before. Throws
    /// RoomError when the room is gone or the channel refuses a packet.
    QCoro::Task<> send(std::vector<QByteArray> packets, DataChannelKind kind);
    /// Every waiting and later send fails.
    void close();
    bool isClosed() const { return closed_; }

private:
    bool congested() const;
    void wakeLater();
    QCoro::Task<> waitForRoom();

    Wakeup turnChanged_;
    Wakeup drained_;
    // A safety net in case webrtcbin's buffered-amount-low notice never comes.
    QTimer drainPoll_;

    QPointer<PeerConnection> publisher_;
    quint64 nextTicket_ = 0;
    quint64 turn_ = 0;
    bool closed_ = false;
};

}  // namespace quorva::livekit::detail
