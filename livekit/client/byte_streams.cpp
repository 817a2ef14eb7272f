#include "byte_streams.h"

#include "reliable_sender.h"
#include "stream_packets.h"

namespace quorva::livekit {

ByteStreamWriter::ByteStreamWriter(std::shared_ptr<detail::ReliableSender> sender,
                                   ByteStreamInfo info, QStringList destinationIdentities)
    : sender_(std::move(sender)),
      info_(std::move(info)),
      destinations_(std::move(destinationIdentities)) {}

ByteStreamWriter::~ByteStreamWriter() = default;

QCoro::Task<> ByteStreamWriter::write(QByteArray data) {
    if (closed_) {
        throw RoomError("the byte stream is closed");
    }
    // Chunk indices are taken now, so writes made back to back keep their order.
    std::vector<QByteArray> packets;
    for (qsizetype offset = 0; offset < data.size(); offset += kStreamChunkSizeBytes) {
        const QByteArrayView content = QByteArrayView(data).sliced(
            offset, std::min(kStreamChunkSizeBytes, data.size() - offset));
        packets.push_back(
            detail::streamChunkPacket(info_.id, nextChunkIndex_++, content, destinations_));
    }
    const auto sender = sender_;
    co_await sender->send(std::move(packets), detail::DataChannelKind::reliable);
}

QCoro::Task<> ByteStreamWriter::close(QString reason) {
    if (closed_) {
        co_return;
    }
    closed_ = true;
    const auto sender = sender_;
    std::vector<QByteArray> packets{detail::streamTrailerPacket(info_.id, reason, destinations_)};
    co_await sender->send(std::move(packets), detail::DataChannelKind::reliable);
}

}  // namespace quorva::livekit
