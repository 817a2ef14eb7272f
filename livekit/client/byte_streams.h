// Byte streams: a file-sized payload sent on a topic as a header, chunks of up to about
// 60,000 bytes and a trailer, all on the reliable data channel.
#pragma once

#include "errors.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorva::livekit {

namespace detail {
class IncomingStream;
class ReliableSender;
}  // namespace detail

/// The largest chunk content a stream packet carries. Every SCTP message costs a fixed
/// amount in webrtcbin and at the server whatever its size, so chunks are made large:
/// LiveKit's readers take any chunk that fits in one data-channel message.
inline constexpr qsizetype streamChunkSizeBytes = 60'000;
/// The largest data packet a LiveKit server reads in one message.
inline constexpr qsizetype maxDataPacketBytes = 65'535;

/// A stream's header as the sender announced it.
struct ByteStreamInfo {
    QString id;
    QString topic;
    QString name;
    QString mimeType;
    /// The total size in bytes, when the sender announced it.
    std::optional<quint64> totalSize;
    QMap<QString, QString> attributes;
    qint64 timestampMs = 0;
};

/// What an outgoing stream announces. No destinations: every other participant.
struct StreamBytesOptions {
    QString topic;
    QString name;
    QString mimeType = QStringLiteral("application/octet-stream");
    QMap<QString, QString> attributes;
    QStringList destinationIdentities;
    std::optional<quint64> totalSize;
};

/// Reads one incoming stream chunk by chunk as the chunks arrive; only chunks not yet
/// read are held. Destroying the reader abandons the rest of the stream.
/// Thread: the room's thread.
class ByteStreamReader {
public:
    explicit ByteStreamReader(std::shared_ptr<detail::IncomingStream> stream);
    ~ByteStreamReader();
    ByteStreamReader(const ByteStreamReader&) = delete;
    ByteStreamReader& operator=(const ByteStreamReader&) = delete;

    const ByteStreamInfo& info() const;
    /// The next chunk in order, or none at the end of the stream. Throws StreamError
    /// when the stream ended abnormally. The reader must outlive the returned task.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    /// Every remaining chunk joined. Throws StreamError like readChunk().
    QCoro::Task<QByteArray> readAll();

private:
    std::shared_ptr<detail::IncomingStream> stream_;
};

/// Called once per incoming stream on a registered topic, on the room's thread.
using ByteStreamHandler =
    std::function<void(std::unique_ptr<ByteStreamReader> reader, QString senderIdentity)>;

/// Writes one outgoing stream. Each write() completes once its chunks are handed to the
/// data channel; writes complete in the order they were made, and a write waits while the
/// channel holds more than a few hundred kilobytes not yet sent (back-pressure).
/// Thread: the room's thread. Failing writes throw RoomError.
class ByteStreamWriter {
public:
    ByteStreamWriter(std::shared_ptr<detail::ReliableSender> sender, ByteStreamInfo info,
                     QStringList destinationIdentities);
    ~ByteStreamWriter();
    ByteStreamWriter(const ByteStreamWriter&) = delete;
    ByteStreamWriter& operator=(const ByteStreamWriter&) = delete;

    const ByteStreamInfo& info() const { return info_; }
    /// Sends `data` in chunks of at most streamChunkSizeBytes, all about the same size,
    /// each in a packet of at most maxDataPacketBytes.
    QCoro::Task<> write(QByteArray data);
    /// Ends the stream; a non-empty reason tells the receivers it was aborted.
    QCoro::Task<> close(QString reason = {});

private:
    std::shared_ptr<detail::ReliableSender> sender_;
    ByteStreamInfo info_;
    QStringList destinations_;
    qsizetype maxChunkBytes_ = streamChunkSizeBytes;
    quint64 nextChunkIndex_ = 0;
    bool closed_ = false;
};

}  // namespace quorva::livekit
