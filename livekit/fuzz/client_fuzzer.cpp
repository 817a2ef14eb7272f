// libFuzzer target: what the room client does with what the server sends. The input is
// a run of records, each a door byte, a two-byte little-endian length and that many bytes:
//   0  a signal frame (SignalResponse, or not): the join response's participants and
//      ping timing, participant updates, trickled candidates and leaves go through the
//      readers the room uses
//   1  a message on a data channel, through the room's data-packet routing into the
//      byte-stream assembly, with readers registered on a few topics
//   2  a turn of the event loop, so waiting readers take what has arrived
// At the end the room's teardown ends every open stream, and every reader must finish.
#include "client/disconnect_reason.h"
#include "client/room_messages.h"

#include <google/protobuf/stubs/logging.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace {

namespace proto = ::livekit;
using namespace quorva::livekit;
using namespace quorva::livekit::detail;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "livekit_client_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Fields with invalid UTF-8 make a parse fail, and protobuf would log each one.
    google::protobuf::SetLogHandler(nullptr);
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// How a reader on one topic reads.
enum class Reading { chunkByChunk, all, firstChunkOnly };

struct ReaderState {
    bool done = false;
};

QCoro::Task<> read(std::unique_ptr<ByteStreamReader> reader, Reading reading,
                   std::shared_ptr<ReaderState> state) {
    const std::optional<quint64> announced = reader->info().totalSize;
    quint64 bytes = 0;
    bool ended = false;
    try {
        if (reading == Reading::all) {
            bytes = static_cast<quint64>((co_await reader->readAll()).size());
            ended = true;
        } else {
            while (auto chunk = co_await reader->readChunk()) {
                check(!chunk->isEmpty());
                bytes += static_cast<quint64>(chunk->size());
                if (reading == Reading::firstChunkOnly) {
                    break;
                }
            }
            ended = reading != Reading::firstChunkOnly;
        }
    } catch (const StreamError&) {
    }
    // A stream that ends normally carries exactly what its header announced.
    if (ended && announced) {
        check(bytes == *announced);
    }
    state->done = true;
}

class FuzzRoom {
public:
    FuzzRoom() {
        const std::pair<const char*, Reading> topics[] = {{"qs.file", Reading::chunkByChunk},
                                                          {"qs.all", Reading::all},
                                                          {"qs.peek", Reading::firstChunkOnly}};
        for (const auto& [topic, how] : topics) {
            const Reading reading = how;
            streams_.registerHandler(
                QString::fromLatin1(topic),
                [this, reading](std::unique_ptr<ByteStreamReader> reader, QString) {
                    auto state = std::make_shared<ReaderState>();
                    readers_.push_back(state);
                    tasks_.push_back(read(std::move(reader), reading, state));
                });
        }
        // Streams on this topic are dropped unread; the handler then leaves the topic.
        streams_.registerHandler(QStringLiteral("qs.once"),
                                 [this](std::unique_ptr<ByteStreamReader>, QString) {
                                     streams_.unregisterHandler(QStringLiteral("qs.once"));
                                 });
    }

    void signalFrame(const QByteArray& frame) {
        proto::SignalResponse response;
        if (!response.ParseFromArray(frame.constData(), static_cast<int>(frame.size()))) {
            return;
        }
        switch (response.message_case()) {
            case proto::SignalResponse::kJoin: {
                const proto::JoinResponse& join = response.join();
                localSid_ = QString::fromStdString(join.participant().sid());
                localIdentity_ = QString::fromStdString(join.participant().identity());
                roster_.reset(join);
                const PingTiming timing = pingTiming(join);
                for (const auto length : {timing.interval, timing.timeout}) {
                    check(length.count() > 0 && length.count() <= std::numeric_limits<int>::max());
                }
                break;
            }
            case proto::SignalResponse::kUpdate:
                for (const auto& change :
                     roster_.apply(response.update(), localSid_, localIdentity_)) {
                    if (change.kind == RemoteRoster::Change::Kind::left) {
                        streams_.failFrom(change.identity, QStringLiteral("the sender left"));
                    }
                }
                break;
            case proto::SignalResponse::kTrickle:
                if (const auto candidate = parseCandidateInit(response.trickle().candidateinit())) {
                    check(candidate->sdpMLineIndex >= 0 && candidate->sdpMLineIndex < 1024);
                }
                break;
            case proto::SignalResponse::kLeave:
                toString(disconnectReasonFromWire(response.leave().reason()));
                break;
            default:
                break;
        }
        // One entry per identity, never this participant.
        const QStringList identities = roster_.identities();
        check(!identities.contains(localIdentity_) || localIdentity_.isEmpty());
        check(std::set<QString>(identities.begin(), identities.end()).size() ==
              static_cast<std::size_t>(identities.size()));
    }

    void dataMessage(const QByteArray& message) {
        routeDataPacket(message, streams_, [](UserData) {});
    }

    /// The room's teardown; every reader must then finish.
    void disconnect() {
        streams_.failAll(QStringLiteral("the room disconnected"));
        for (int turn = 0; turn < 8; ++turn) {
            QCoreApplication::processEvents();
        }
        for (const auto& state : readers_) {
            check(state->done);
        }
    }

private:
    IncomingStreams streams_;
    RemoteRoster roster_;
    QString localSid_;
    QString localIdentity_;
    std::vector<std::shared_ptr<ReaderState>> readers_;
    std::vector<QCoro::Task<>> tasks_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ensureApplication();
    FuzzRoom room;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t door = data[at];
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8,
            size - at - 3);
        const QByteArray bytes(reinterpret_cast<const char*>(data + at + 3),
                               static_cast<qsizetype>(length));
        at += 3 + length;
        switch (door % 3) {
            case 0:
                room.signalFrame(bytes);
                break;
            case 1:
                room.dataMessage(bytes);
                break;
            default:
                QCoreApplication::processEvents();
                break;
        }
    }
    room.disconnect();
    return 0;
}
