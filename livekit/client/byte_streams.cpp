#include "byte_streams.h"

#include "incoming_streams.h"
#include "reliable_sender.h"
#include "stream_packets.h"

namespace quorva::livekit {

ByteStreamReader::ByteStreamReader(std::shared_ptr<detail::IncomingStream> stream)
    : stream_(std::move(stream)) {}

ByteStreamReader::~ByteStreamReader() {
    stream_->abandon();
}

const ByteStreamInfo& ByteStreamReader::info() const {
    return stream_->info();
}

QCoro::Task<std::optional<QByteArray>> ByteStreamReader::readChunk() {
    const auto stream = stream_;
    co_return co_await stream->next();
}

QCoro::Task<QByteArray> ByteStreamReader::readAll() {
    const auto stream = stream_;
    QByteArray all;
    while (auto chunk = co_await stream->next()) {
        all.append(*chunk);
    }
    co_return all;
}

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
