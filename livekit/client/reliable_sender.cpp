#include "reliable_sender.h"

#include "errors.h"

#include <qcoro/qcorosignal.h>
#include <QTimer>

#include <chrono>

namespace quorva::livekit::detail {

namespace {
// A safety net in case webrtcbin's buffered-amount-low notice never comes.
constexpr std::chrono::milliseconds kCongestionPoll{20};
}  // namespace

ReliableSender::ReliableSender(PeerConnection* publisher) : publisher_(publisher) {
    if (publisher_) {
        publisher_->setBufferedAmountLowThreshold(DataChannelKind::reliable, kLowWaterBytes);
        connect(publisher_, &PeerConnection::bufferedAmountLow, this, &ReliableSender::wake);
    }
}

QCoro::Task<> ReliableSender::send(std::vector<QByteArray> packets, DataChannelKind kind) {
    const auto self = shared_from_this();
    const quint64 ticket = nextTicket_++;
    struct TurnGuard {
        ReliableSender* sender;
        ~TurnGuard() {
            ++sender->turn_;
            sender->wakeLater();
        }
    };
    while (turn_ != ticket && !closed_) {
        co_await qCoro(this, &ReliableSender::wake);
    }
    const TurnGuard guard{this};
    for (const QByteArray& packet : packets) {
        while (!closed_ && kind == DataChannelKind::reliable && congested()) {
            co_await qCoro(this, &ReliableSender::wake, kCongestionPoll);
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
    wakeLater();
}

bool ReliableSender::congested() const {
    return publisher_ && publisher_->bufferedAmount(DataChannelKind::reliable) > kHighWaterBytes;
}

void ReliableSender::wakeLater() {
    // Queued, so a finishing send never resumes the next one inside its own frame.
    QTimer::singleShot(0, this, [this] { emit wake(); });
}

}  // namespace quorva::livekit::detail
