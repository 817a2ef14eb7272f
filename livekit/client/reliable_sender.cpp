/*
 * Sends batches of data-channel packets strictly in the order their send calls began, pausing
 * reliable sends while the publisher's queued bytes are above the high-water mark. Each send takes
 * a ticket, waits on turnChanged_ until turn_ reaches it, then sends its packets; its guard
 * advances turn_ and wakes the next waiter from the event loop. Back-pressure waits on drained_,
 * which the channel's buffered-amount-low signal or a 10 ms poll wakes.
 */
#include "reliable_sender.h"

#include "errors.h"

#include <qcoro/qcorosignal.h>
#include <chrono>

namespace quorva::livekit::detail {

namespace {
constexpr std::chrono::milliseconds drainPoll{10};
}  // namespace

ReliableSender::ReliableSender(PeerConnection* publisher) : publisher_(publisher) {
    drainPoll_.setInterval(drainPoll);
    connect(&drainPoll_, &QTimer::timeout, this, [this] { drained_.notifyAll(); });
    if (publisher_) {
        publisher_->setBufferedAmountLowThreshold(DataChannelKind::reliable, lowWaterBytes);
        connect(publisher_, &PeerConnection::bufferedAmountLow, this,
                [this] { drained_.notifyAll(); });
    }
}

QCoro::Task<> ReliableSender::send(std::vector<QByteArray> packets, DataChannelKind kind) {
    // Holds a reference so the sender lives until this coroutine ends, even if the room drops its
    // own pointer meanwhile.
    const auto self = shared_from_this();
    const quint64 ticket = nextTicket_++;
    struct TurnGuard {
        ReliableSender* sender;
        ~TurnGuard() {
            ++sender->turn_;
            sender->wakeLater();
        }
    };
    // After close the wait ends without the turn, and the first packet then throws RoomError.
    while (turn_ != ticket && !closed_) {
        co_await turnChanged_.wait();
    }
    const TurnGuard guard{this};
    for (const QByteArray& packet : packets) {
        if (!closed_ && kind == DataChannelKind::reliable && congested()) {
            co_await waitForRoom();
        }
        if (closed_ || !publisher_) {
            throw RoomError("the room is not connected");
        }
        if (!publisher_->send(kind, packet)) {
            throw RoomError("the data channel refused the packet");
        }
    }
}

void ReliableSender::close() {
    closed_ = true;
    drained_.notifyAll();
    wakeLater();
}

QCoro::Task<> ReliableSender::waitForRoom() {
    drainPoll_.start();
    while (!closed_ && congested()) {
        co_await drained_.wait();
    }
    drainPoll_.stop();
}

bool ReliableSender::congested() const {
    return publisher_ && publisher_->bufferedAmount(DataChannelKind::reliable) > highWaterBytes;
}

void ReliableSender::wakeLater() {
    // Queued, so a finishing send never resumes the next one inside its own frame.
    QTimer::singleShot(0, this, [this] { turnChanged_.notifyAll(); });
}

}  // namespace quorva::livekit::detail
