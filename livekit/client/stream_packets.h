// The DataPackets of an outgoing byte stream, serialised.
#pragma once

#include "byte_streams.h"

namespace quorva::livekit::detail {

// Each builder returns one complete RELIABLE DataPacket; the caller keeps the stream id and chunk
// indices consistent across the header, chunks and trailer.
QByteArray streamHeaderPacket(const ByteStreamInfo& info, const QStringList& destinations);
QByteArray streamChunkPacket(const QString& streamId, quint64 chunkIndex, QByteArrayView content,
                             const QStringList& destinations);
QByteArray streamTrailerPacket(const QString& streamId, const QString& reason,
                               const QStringList& destinations);

}  // namespace quorva::livekit::detail
