// Assembles incoming byte streams from header, chunk and trailer packets and hands each
// one to the handler registered for its topic.
#pragma once

#include "byte_streams.h"
#include "wakeup.h"

#include <livekit_models.pb.h>

#include <deque>
#include <map>
#include <memory>

namespace quorva::livekit::detail {

/// The state one reader and the assembler share. Thread: the room's thread.
class IncomingStream {
public:
    IncomingStream(ByteStreamInfo info, QString senderIdentity)
        : info_(std::move(info)), sender_(std::move(senderIdentity)) {}

    const ByteStreamInfo& info() const { return info_; }
    const QString& sender() const { return sender_; }
    bool isFinished() const { return finished_ || !error_.isEmpty(); }

    void append(QByteArray chunk);
    void finish();
    void fail(const QString& reason);
    /// The reader is gone: later chunks are dropped instead of held.
    void abandon();

    /// The next chunk, none at the end, or throws StreamError.
    QCoro::Task<std::optional<QByteArray>> next();

private:
    void changed() { wakeup_.notifyAll(); }

    Wakeup wakeup_;
    ByteStreamInfo info_;
    QString sender_;
    std::deque<QByteArray> chunks_;
    quint64 receivedBytes_ = 0;
    bool finished_ = false;
    bool abandoned_ = false;
    QString error_;
};

/// Thread: the room's thread.
class IncomingStreams {
public:
    void registerHandler(const QString& topic, ByteStreamHandler handler);
    void unregisterHandler(const QString& topic);

    void onHeader(const ::livekit::DataStream::Header& header, const QString& sender);
    /// A chunk or trailer counts only for the stream its own sender opened.
    void onChunk(const ::livekit::DataStream::Chunk& chunk, const QString& sender);
    void onTrailer(const ::livekit::DataStream::Trailer& trailer, const QString& sender);
    /// Ends every open stream from `sender` (it left the room).
    void failFrom(const QString& sender, const QString& reason);
    /// Ends every open stream (the room disconnected).
    void failAll(const QString& reason);

private:
    std::map<QString, ByteStreamHandler> handlers_;
    /// Keyed by (sender, stream id): ids are chosen by senders, so only together they name
    /// one stream.
    std::map<std::pair<QString, std::string>, std::shared_ptr<IncomingStream>> open_;
};

}  // namespace quorva::livekit::detail
