/*
 * Wraps the stream state it shares with the assembler: chunks come from next(), and destroying the
 * reader abandons the stream, so later chunks are dropped.
 */
#include "byte_streams.h"

#include "incoming_streams.h"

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
    // The copy keeps the stream alive while the coroutine is suspended.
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

}  // namespace quorva::livekit
