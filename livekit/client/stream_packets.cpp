/*
 * Builds the serialised DataPackets for sending one byte stream: a header that announces it,
 * chunks that carry its content by index, and a trailer that ends it, all tied together by the
 * same stream id. Every packet goes through serialise, which marks it reliable and adds one
 * destination identity per list entry. An empty destination list adds none.
 */
#include "stream_packets.h"

#include <livekit_models.pb.h>

namespace quorva::livekit::detail {

namespace proto = ::livekit;

namespace {

// Sizes the buffer from ByteSizeLong and serialises straight into it. Kind and destinations are
// written into the caller's packet, so each builder passes a fresh one.
QByteArray serialise(proto::DataPacket& packet, const QStringList& destinations) {
    packet.set_kind(proto::DataPacket::RELIABLE);
    for (const QString& identity : destinations) {
        packet.add_destination_identities(identity.toStdString());
    }
    QByteArray bytes(static_cast<qsizetype>(packet.ByteSizeLong()), Qt::Uninitialized);
    packet.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

}  // namespace

QByteArray streamHeaderPacket(const ByteStreamInfo& info, const QStringList& destinations) {
    proto::DataPacket packet;
    proto::DataStream::Header& header = *packet.mutable_stream_header();
    header.set_stream_id(info.id.toStdString());
    header.set_timestamp(info.timestampMs);
    header.set_topic(info.topic.toStdString());
    header.set_mime_type(info.mimeType.toStdString());
    // total_length is left unset when the size is unknown, rather than sent as zero.
    if (info.totalSize) {
        header.set_total_length(*info.totalSize);
    }
    for (auto it = info.attributes.cbegin(); it != info.attributes.cend(); ++it) {
        (*header.mutable_attributes())[it.key().toStdString()] = it.value().toStdString();
    }
    // The stream's name goes in the byte-stream part of the header.
    header.mutable_byte_header()->set_name(info.name.toStdString());
    return serialise(packet, destinations);
}

QByteArray streamChunkPacket(const QString& streamId, quint64 chunkIndex, QByteArrayView content,
                             const QStringList& destinations) {
    proto::DataPacket packet;
    proto::DataStream::Chunk& chunk = *packet.mutable_stream_chunk();
    chunk.set_stream_id(streamId.toStdString());
    chunk.set_chunk_index(chunkIndex);
    chunk.set_content(content.data(), static_cast<std::size_t>(content.size()));
    return serialise(packet, destinations);
}

QByteArray streamTrailerPacket(const QString& streamId, const QString& reason,
                               const QStringList& destinations) {
    proto::DataPacket packet;
    proto::DataStream::Trailer& trailer = *packet.mutable_stream_trailer();
    trailer.set_stream_id(streamId.toStdString());
    trailer.set_reason(reason.toStdString());
    return serialise(packet, destinations);
}

}  // namespace quorva::livekit::detail
