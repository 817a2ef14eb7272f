#include "byte_streams.h"

#include "reliable_sender.h"
#include "stream_packets.h"

#include <algorithm>
#include <limits>

namespace quorva::livekit {

ByteStreamWriter::ByteStreamWriter(std::shared_ptr<detail::ReliableSender> sender,
                                   ByteStreamInfo info, QStringList destinationIdentities)
    : sender_(std::move(sender)),
      info_(std::move(info)),
      destinations_(std::move(destinationIdentities)) {
    // What a chunk packet holds besides its content: the largest index and room for the
    // content's tag and length.
    constexpr qsizetype contentFraming = 8;
    const qsizetype framing =
        detail::streamChunkPacket(info_.id, std::numeric_limits<quint64>::max(), {}, destinations_)
            .size() +
        contentFraming;
    maxChunkBytes_ = std::clamp(maxDataPacketBytes - framing, qsizetype{1}, streamChunkSizeBytes);
}

ByteStreamWriter::~ByteStreamWriter() = default;

QCoro::Task<> ByteStreamWriter::write(QByteArray data) {
    if (closed_) {
        throw RoomError("the byte stream is closed");
    }
    // Chunk indices are taken now, so writes made back to back keep their order. Equal
    // chunks: a 64 KiB write goes as two halves, not as a full chunk and a small rest.
    const qsizetype count = (data.size() + maxChunkBytes_ - 1) / maxChunkBytes_;
    const qsizetype chunkBytes = count == 0 ? 0 : (data.size() + count - 1) / count;
    std::vector<QByteArray> packets;
    packets.reserve(static_cast<std::size_t>(count));
    for (qsizetype offset = 0; offset < data.size(); offset += chunkBytes) {
        const QByteArrayView content =
            QByteArrayView(data).sliced(offset, std::min(chunkBytes, data.size() - offset));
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
