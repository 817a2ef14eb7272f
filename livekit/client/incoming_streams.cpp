/*
 * Turns header, chunk and trailer packets into readable streams. onHeader builds an IncomingStream
 * and hands a reader to the topic's handler; later chunks and the trailer find the stream in open_
 * by sender and id, and it leaves open_ once it finishes or fails. The reader pulls through
 * next(), which sleeps on the Wakeup until append, finish or fail notify it. A stream ends only
 * once; later calls are ignored.
 */
#include "incoming_streams.h"

namespace quorva::livekit::detail {

namespace proto = ::livekit;

void IncomingStream::append(QByteArray chunk) {
    if (isFinished()) {
        return;
    }
    // Bytes are counted even after the reader abandoned the stream, so the announced length is
    // still checked: with 100 bytes announced, chunks of 60 and 50 fail the stream on the second.
    receivedBytes_ += static_cast<quint64>(chunk.size());
    if (info_.totalSize && receivedBytes_ > *info_.totalSize) {
        fail(QStringLiteral("the stream is longer than its announced %1 bytes")
                 .arg(*info_.totalSize));
        return;
    }
    if (!abandoned_ && !chunk.isEmpty()) {
        chunks_.push_back(std::move(chunk));
        changed();
    }
}

void IncomingStream::finish() {
    if (isFinished()) {
        return;
    }
    // A trailer after 60 of 100 announced bytes fails with "ended after 60 of its announced 100
    // bytes"; without an announced size, any length finishes.
    if (info_.totalSize && receivedBytes_ < *info_.totalSize) {
        fail(QStringLiteral("the stream ended after %1 of its announced %2 bytes")
                 .arg(receivedBytes_)
                 .arg(*info_.totalSize));
        return;
    }
    finished_ = true;
    changed();
}

void IncomingStream::fail(const QString& reason) {
    if (isFinished()) {
        return;
    }
    // An empty reason still becomes an error text, because an empty error_ would read as no
    // failure in isFinished() and next().
    error_ = reason.isEmpty() ? QStringLiteral("the stream failed") : reason;
    changed();
}

void IncomingStream::abandon() {
    // Queued chunks are freed at once; append keeps counting bytes but stores nothing more.
    abandoned_ = true;
    chunks_.clear();
}

QCoro::Task<std::optional<QByteArray>> IncomingStream::next() {
    while (true) {
        // Chunks that arrived before an error are still delivered, then the error.
        if (!chunks_.empty()) {
            QByteArray chunk = std::move(chunks_.front());
            chunks_.pop_front();
            co_return chunk;
        }
        if (!error_.isEmpty()) {
            throw StreamError(error_.toStdString());
        }
        if (finished_) {
            co_return std::nullopt;
        }
        // The loop rechecks after each wake-up, which may bring a chunk, the end or an error.
        co_await wakeup_.wait();
    }
}

void IncomingStreams::registerHandler(const QString& topic, ByteStreamHandler handler) {
    handlers_[topic] = std::move(handler);
}

void IncomingStreams::unregisterHandler(const QString& topic) {
    handlers_.erase(topic);
}

void IncomingStreams::onHeader(const proto::DataStream::Header& header, const QString& sender) {
    const QString topic = QString::fromStdString(header.topic());
    const auto handler = handlers_.find(topic);
    // A header without a stream id could not be matched by later packets, so it is dropped as
    // well.
    if (handler == handlers_.end() || header.stream_id().empty()) {
        return;  // nobody listens on this topic: the stream is ignored
    }
    if (header.compression() != proto::DataStream::NONE) {
        return;  // this client advertises the plain form only, so nothing else is sent to it
    }
    ByteStreamInfo info;
    info.id = QString::fromStdString(header.stream_id());
    info.topic = topic;
    info.mimeType = QString::fromStdString(header.mime_type());
    info.timestampMs = header.timestamp();
    if (header.has_total_length()) {
        info.totalSize = header.total_length();
    }
    if (header.has_byte_header()) {
        info.name = QString::fromStdString(header.byte_header().name());
    }
    for (const auto& [key, value] : header.attributes()) {
        info.attributes.insert(QString::fromStdString(key), QString::fromStdString(value));
    }
    auto stream = std::make_shared<IncomingStream>(std::move(info), sender);
    // Inline content is the whole stream: it is appended and finished at once and never enters
    // open_.
    if (header.has_inline_content()) {
        stream->append(QByteArray::fromStdString(header.inline_content()));
        stream->finish();
    } else {
        const auto [it, inserted] = open_.emplace(std::pair(sender, header.stream_id()), stream);
        // A repeated (sender, id) fails the stream already open under it and removes it; the new
        // header reaches no handler.
        if (!inserted) {
            it->second->fail(QStringLiteral("the sender reused an open stream id"));
            open_.erase(it);
            return;
        }
    }
    // The handler may unregister itself; call a copy.
    const ByteStreamHandler call = handler->second;
    call(std::make_unique<ByteStreamReader>(stream), sender);
}

void IncomingStreams::onChunk(const proto::DataStream::Chunk& chunk, const QString& sender) {
    const auto key = std::pair(sender, chunk.stream_id());
    const auto it = open_.find(key);
    if (it == open_.end() || chunk.content().empty()) {
        return;
    }
    const auto stream = it->second;
    stream->append(QByteArray::fromStdString(chunk.content()));
    // append fails a stream that overran its announced size; removing it makes later chunks and
    // its trailer be ignored.
    if (stream->isFinished()) {
        open_.erase(key);
    }
}

void IncomingStreams::onTrailer(const proto::DataStream::Trailer& trailer, const QString& sender) {
    const auto it = open_.find(std::pair(sender, trailer.stream_id()));
    if (it == open_.end()) {
        return;
    }
    const auto stream = it->second;
    // Removed before finishing, so it leaves open_ also when finish() turns into a failure.
    open_.erase(it);
    if (trailer.reason().empty()) {
        stream->finish();
    } else {
        stream->fail(QStringLiteral("the sender ended the stream: ") +
                     QString::fromStdString(trailer.reason()));
    }
}

void IncomingStreams::failFrom(const QString& sender, const QString& reason) {
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second->sender() == sender) {
            const auto stream = it->second;
            it = open_.erase(it);
            stream->fail(reason);
        } else {
            ++it;
        }
    }
}

void IncomingStreams::failAll(const QString& reason) {
    // The map is taken out first, so open_ is already empty while each stream fails.
    auto open = std::exchange(open_, {});
    for (auto& [id, stream] : open) {
        stream->fail(reason);
    }
}

}  // namespace quorva::livekit::detail
