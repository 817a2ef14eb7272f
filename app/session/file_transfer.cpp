#include "session/file_transfer.h"

#include "session/control_dispatch.h"
#include "session/outbox.h"
#include "session/safe_name.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorva::session {
namespace {

/// Enough " (n)" names for any real folder; past this the save fails.
constexpr int maxNumberedNames = 10'000;

class TooLarge : public std::runtime_error {
public:
    TooLarge() : std::runtime_error("too_large") {}
};

// Sends the file's `length` bytes and no other number. A chunk goes out only once the
// next one has been read, so a file that grew or shrank since it was opened is found out
// before its last byte is sent: the receiver never sees a stream that looks complete.
QCoro::Task<> sendExactly(ByteStreamWriter& writer, FileChunks& chunks, qint64 length) {
    qint64 read = 0;
    std::optional<QByteArray> pending;
    for (;;) {
        std::optional<QByteArray> chunk = chunks.next();
        if (chunk) {
            read += chunk->size();
            if (read > length) {
                throw std::runtime_error("the file grew while it was sent");
            }
        } else if (read != length) {
            throw std::runtime_error("the file shrank while it was sent");
        }
        if (pending) {
            co_await writer.write(std::move(*std::exchange(pending, std::nullopt)));
        }
        if (!chunk) {
            co_return;
        }
        pending = std::move(chunk);
    }
}

QCoro::Task<std::optional<QString>> streamPick(StatePtr state, QString requestId) {
    std::optional<QString> path;
    std::unique_ptr<FileChunks> chunks;
    qint64 length = 0;
    try {
        path = co_await state->services.filePicker->pickFile();
        if (!path) {
            co_return QString::fromLatin1("user_cancelled");
        }
        // Opened once: the length announced is that of the file that is read.
        chunks = state->services.files->open(*path, fileChunkBytes);
        length = chunks->length();
    } catch (const std::exception&) {
        co_return QString::fromLatin1("send_failed");
    }
    if (length > fileSizeLimit) {
        co_return QString::fromLatin1("too_large");
    }
    std::shared_ptr<Room> room = state->room;
    if (!room || !state->agent) {
        co_return QString::fromLatin1("agent_left");
    }
    const QString name = path->section(QLatin1Char('/'), -1);
    std::unique_ptr<ByteStreamWriter> writer;
    bool sent = false;
    try {
        LocalParticipant* local = room->localParticipant();
        if (local == nullptr) {
            throw std::runtime_error("no local participant");
        }
        ByteStreamHeader header;
        header.name = name;
        header.mimeType = QStringLiteral("application/octet-stream");
        header.topic = fileTopic;
        header.destinationIdentities = {*state->agent};
        header.attributes = {{QStringLiteral("ref"), requestId}};
        header.totalSize = length;
        writer = co_await local->streamBytes(header);
        co_await sendExactly(*writer, *chunks, length);
        chunks.reset();
        co_await writer->close();
        sent = true;
    } catch (const std::exception&) {
    }
    if (!sent) {
        if (writer) {
            // The receiver hears that the stream ends incomplete instead of waiting for it.
            try {
                co_await writer->abort(QString::fromLatin1("send_failed"));
            } catch (const std::exception&) {
            }
        }
        co_return QString::fromLatin1("send_failed");
    }
    report(state, QStringLiteral("file_from_device"), fileFields(name, length));
    co_return std::nullopt;
}

std::optional<QString> targetFolder(SessionState& state) {
    if (std::optional<QString> downloads = state.services.downloads->downloads()) {
        return downloads;
    }
    return state.services.downloads->documents();
}

struct Saved {
    QString path;
    qint64 size = 0;
};

class NotGranted : public std::runtime_error {
public:
    NotGranted() : std::runtime_error("not_granted") {}
};

/// Counts a stream among the open ones while it lives.
struct OpenStream {
    explicit OpenStream(StatePtr s) : state(std::move(s)) { ++state->incomingStreams; }
    ~OpenStream() { --state->incomingStreams; }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;
    StatePtr state;
};

// Writes the stream under a temporary name beside its final place, so the folder never
// holds a partial file, then claims the first free name. A rename that does not replace
// makes two streams with the same name end up in two files. The temporary file is made
// with the first chunk: a stream that never sends one costs no open file. Every chunk is
// taken only while control given at `epoch` holds, within the session's byte budget.
QCoro::Task<Saved> save(StatePtr state, std::uint64_t epoch, ByteStreamReader& reader,
                        qint64 maxBytes, QString folder, QString name) {
    QTemporaryFile temp(folder + QStringLiteral("/.quorva-XXXXXX.part"));
    const auto create = [&temp] {
        if (!temp.open()) {
            throw std::runtime_error("cannot create a file in the folder");
        }
        (void)temp.fileName();  // gives it a name now, so a taken final name can be retried
    };
    const auto granted = [&] { return state->controlEpoch == epoch && state->grants.any(); };
    qint64 size = 0;
    while (std::optional<QByteArray> chunk = co_await reader.readChunk()) {
        if (!granted()) {
            throw NotGranted();
        }
        size += chunk->size();
        state->receivedBytes += chunk->size();
        if (size > maxBytes || state->receivedBytes > sessionReceiveBudget) {
            throw TooLarge();
        }
        if (!temp.isOpen()) {
            create();
        }
        // Straight to the file: nothing of the stream piles up in memory.
        if (temp.write(*chunk) != chunk->size() || !temp.flush()) {
            throw std::runtime_error("write failed");
        }
    }
    if (!granted()) {
        throw NotGranted();
    }
    if (!temp.isOpen()) {
        create();  // an empty file
    }
    for (int n = 0; n <= maxNumberedNames; ++n) {
        const QString candidate =
            folder + QLatin1Char('/') + (n == 0 ? name : numberedName(name, n));
        if (temp.rename(candidate)) {
            temp.setAutoRemove(false);
            co_return Saved{candidate, size};
        }
        const QFileInfo taken(candidate);
        if (!taken.exists() && !taken.isSymLink()) {
            throw std::runtime_error("cannot save the file");
        }
    }
    throw std::runtime_error("no free name");
}

}  // namespace

QCoro::Task<std::optional<QString>> pickAndSend(StatePtr state, QString requestId) {
    std::optional<QString> result;
    try {
        result = co_await streamPick(state, std::move(requestId));
    } catch (const std::exception&) {
        result = QStringLiteral("send_failed");
    }
    state->set([&] { state->fileRequest.reset(); });
    co_return result;
}

QCoro::Task<> receiveFile(StatePtr state, std::unique_ptr<ByteStreamReader> reader,
                          QString senderIdentity) {
    // Files count only from the supporter; anyone else's are read to the end and dropped.
    if (senderIdentity != state->agent) {
        co_await reader->drain();
        co_return;
    }
    const ByteStreamInfo info = reader->info();
    if (!state->grantedTo(senderIdentity)) {
        co_await reader->drain();
        ack(state, info.id, false, QStringLiteral("not_granted"), senderIdentity);
        co_return;
    }
    if (info.size && (*info.size > fileSizeLimit || *info.size < 0)) {
        ack(state, info.id, false, QStringLiteral("too_large"), senderIdentity);
        co_return;
    }
    if (state->incomingStreams >= maxIncomingStreams) {
        co_await reader->drain();
        ack(state, info.id, false, QStringLiteral("busy"), senderIdentity);
        co_return;
    }
    const OpenStream counted(state);
    const std::uint64_t epoch = state->controlEpoch;
    const QString name = safeName(info.name);
    std::optional<QString> error;
    Saved saved;
    try {
        const std::optional<QString> folder = targetFolder(*state);
        if (!folder) {
            throw std::runtime_error("no folder to save in");
        }
        // Never read past what was announced, nor past the limit.
        const qint64 maxBytes = std::min(info.size.value_or(fileSizeLimit), fileSizeLimit);
        saved = co_await save(state, epoch, *reader, maxBytes, *folder, name);
    } catch (const NotGranted&) {
        error = QStringLiteral("not_granted");
    } catch (const TooLarge&) {
        error = QStringLiteral("too_large");
    } catch (const std::exception&) {
        error = QStringLiteral("write_failed");
    }
    if (error) {
        ack(state, info.id, false, error, senderIdentity);
        co_return;
    }
    state->set([&] { state->savedFiles.append(saved.path); });
    ack(state, info.id, true, std::nullopt, senderIdentity);
    report(state, QStringLiteral("file_to_device"), fileFields(name, saved.size));
}

}  // namespace quorva::session
