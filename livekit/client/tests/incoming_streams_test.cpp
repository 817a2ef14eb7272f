/*
 * Checks how IncomingStreams turns data-stream packets into readers, one table-driven case at a
 * time. Each case is a list of headers, chunks, trailers, packets from another sender and
 * departures, and the test feeds them in that order to a single IncomingStreams. The handler
 * registered for "qs.file" starts a coroutine that drains each reader into an Outcome. The test
 * then calls failAll, drains the event loop, and compares the first stream's info, sender, chunks
 * and end or error with what the case expects.
 */
#include "client/incoming_streams.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cctype>
#include <variant>

namespace quorva::livekit::detail {
namespace {

namespace proto = ::livekit;

// Builds a header for a stream of bytes named "notes.txt" that carries the attribute ref=r-1,
// which the test later checks in the reader's info; total_length is set only when `total` is
// given, so "no announced size" cases leave it unset.
proto::DataStream::Header header(const std::string& id, const std::string& topic,
                                 std::optional<quint64> total = std::nullopt) {
    proto::DataStream::Header h;
    h.set_stream_id(id);
    h.set_topic(topic);
    h.set_mime_type("application/octet-stream");
    h.mutable_byte_header()->set_name("notes.txt");
    (*h.mutable_attributes())["ref"] = "r-1";
    if (total) {
        h.set_total_length(*total);
    }
    return h;
}

proto::DataStream::Chunk chunk(const std::string& id, quint64 index, const std::string& content) {
    proto::DataStream::Chunk c;
    c.set_stream_id(id);
    c.set_chunk_index(index);
    c.set_content(content);
    return c;
}

proto::DataStream::Trailer trailer(const std::string& id, const std::string& reason = {}) {
    proto::DataStream::Trailer t;
    t.set_stream_id(id);
    t.set_reason(reason);
    return t;
}

/// What a reader saw: the chunks it read, then either the end or an error.
struct Outcome {
    // The chunks in the order the reader returned them.
    std::vector<std::string> chunks;
    // True only when readChunk returned an empty optional, meaning the stream ended normally.
    bool ended = false;
    // The StreamError message; it stays empty when the stream ended or was still open.
    std::string error;
};

// Reads until the reader returns no chunk, then marks the end. A StreamError stops the loop and
// records its message, so `chunks` keeps what arrived before the failure. The caller does not
// await this task, so it keeps running as the reader's chunks become ready.
QCoro::Task<> readAll(std::unique_ptr<ByteStreamReader> reader, Outcome* out) {
    try {
        while (auto next = co_await reader->readChunk()) {
            out->chunks.push_back(next->toStdString());
        }
        out->ended = true;
    } catch (const StreamError& error) {
        out->error = error.what();
    }
}

/// A chunk or trailer that another participant sends under the stream's id.
struct Foreign {
    std::string sender;
    std::variant<proto::DataStream::Chunk, proto::DataStream::Trailer> packet;
};

using Packet = std::variant<proto::DataStream::Header, proto::DataStream::Chunk,
                            proto::DataStream::Trailer, std::string /* sender left */, Foreign>;

// One case: `chunks`, `ended` and `errorContains` describe the first handled stream, and
// `streamsHandled` is how many times the handler must have been called.
struct StreamCase {
    const char* what;
    std::vector<Packet> packets;
    std::vector<std::string> chunks;
    bool ended;
    // Checked through its first character, so "" means the error must be empty.
    const char* errorContains;  // empty: no error
    int streamsHandled = 1;
};

class IncomingStreamsTest : public ::testing::TestWithParam<StreamCase> {
protected:
    // QCoreApplication keeps references to argc and argv, so all three are function statics that
    // live as long as the application; the application is created once for the whole suite.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "incoming_streams_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
};

TEST_P(IncomingStreamsTest, AssemblesStreams) {
    const StreamCase& c = GetParam();
    IncomingStreams streams;
    // The outcomes are held through unique_ptr so that the pointer each readAll keeps stays valid
    // when the vector grows.
    std::vector<std::unique_ptr<Outcome>> outcomes;
    std::vector<ByteStreamInfo> infos;
    std::vector<QString> senders;
    streams.registerHandler(QStringLiteral("qs.file"),
                            [&](std::unique_ptr<ByteStreamReader> reader, QString sender) {
                                infos.push_back(reader->info());
                                senders.push_back(sender);
                                outcomes.push_back(std::make_unique<Outcome>());
                                readAll(std::move(reader), outcomes.back().get());
                            });
    // The packet's variant alternative selects the call: a Header, Chunk or Trailer comes from
    // "agent-1", a Foreign comes from its own sender, and a bare string names a participant who
    // left.
    for (const Packet& packet : c.packets) {
        if (const auto* h = std::get_if<proto::DataStream::Header>(&packet)) {
            streams.onHeader(*h, QStringLiteral("agent-1"));
        } else if (const auto* k = std::get_if<proto::DataStream::Chunk>(&packet)) {
            streams.onChunk(*k, QStringLiteral("agent-1"));
        } else if (const auto* t = std::get_if<proto::DataStream::Trailer>(&packet)) {
            streams.onTrailer(*t, QStringLiteral("agent-1"));
        } else if (const auto* f = std::get_if<Foreign>(&packet)) {
            const QString from = QString::fromStdString(f->sender);
            if (const auto* fk = std::get_if<proto::DataStream::Chunk>(&f->packet)) {
                streams.onChunk(*fk, from);
            } else {
                streams.onTrailer(std::get<proto::DataStream::Trailer>(f->packet), from);
            }
        } else {
            streams.failFrom(QString::fromStdString(std::get<std::string>(packet)),
                             QStringLiteral("the sender left the room"));
        }
    }
    // Runs after every case, so a stream that is still open ends with a "disconnected" error,
    // while a stream that already ended keeps its result.
    streams.failAll(QStringLiteral("the room disconnected"));
    // Readers resume from the event loop.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
    }
    // The "topic nobody listens on" case expects 0 here and returns early, because it has no
    // outcome to inspect.
    ASSERT_EQ(static_cast<int>(outcomes.size()), c.streamsHandled);
    if (outcomes.empty()) {
        return;
    }
    // Only the first handled stream is compared, so in "header reusing an open id" the check
    // covers the stream that the second header failed.
    EXPECT_EQ(infos[0].id, QStringLiteral("s1"));
    EXPECT_EQ(infos[0].name, QStringLiteral("notes.txt"));
    EXPECT_EQ(infos[0].attributes.value(QStringLiteral("ref")), QStringLiteral("r-1"));
    EXPECT_EQ(senders[0], QStringLiteral("agent-1"));
    EXPECT_EQ(outcomes[0]->chunks, c.chunks);
    EXPECT_EQ(outcomes[0]->ended, c.ended);
    if (*c.errorContains) {
        EXPECT_NE(outcomes[0]->error.find(c.errorContains), std::string::npos)
            << outcomes[0]->error;
    } else {
        EXPECT_EQ(outcomes[0]->error, "");
    }
}

// Puts the whole payload into the header, so the stream needs no chunks or trailer. The "inline
// content" case expects this to produce a single chunk and a normal end.
proto::DataStream::Header withInline(proto::DataStream::Header h, const std::string& content) {
    h.set_inline_content(content);
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingStreamsTest,
    ::testing::Values(
        StreamCase{"in order",
                   {header("s1", "qs.file", 6), chunk("s1", 0, "abc"), chunk("s1", 1, "def"),
                    trailer("s1")},
                   {"abc", "def"},
                   true,
                   ""},
        StreamCase{"no announced size",
                   {header("s1", "qs.file"), chunk("s1", 0, "abc"), trailer("s1")},
                   {"abc"},
                   true,
                   ""},
        StreamCase{"shorter than announced",
                   {header("s1", "qs.file", 10), chunk("s1", 0, "abc"), trailer("s1")},
                   {"abc"},
                   false,
                   "after 3 of its announced 10 bytes"},
        StreamCase{"longer than announced",
                   {header("s1", "qs.file", 2), chunk("s1", 0, "abc"), trailer("s1")},
                   {},
                   false,
                   "longer than its announced 2 bytes"},
        StreamCase{"aborted by the sender",
                   {header("s1", "qs.file"), chunk("s1", 0, "abc"), trailer("s1", "cancelled")},
                   {"abc"},
                   false,
                   "cancelled"},
        StreamCase{"chunk before its header, empty chunk and another stream's chunk",
                   {chunk("s1", 0, "early"), header("s1", "qs.file"), chunk("s1", 0, ""),
                    chunk("s2", 0, "other"), chunk("s1", 1, "x"), trailer("s1")},
                   {"x"},
                   true,
                   ""},
        StreamCase{"another participant's chunk and trailer under the same id",
                   {header("s1", "qs.file"), Foreign{"agent-2", chunk("s1", 0, "evil")},
                    chunk("s1", 0, "abc"), Foreign{"agent-2", trailer("s1", "gotcha")},
                    chunk("s1", 1, "def"), trailer("s1")},
                   {"abc", "def"},
                   true,
                   ""},
        StreamCase{"inline content",
                   {withInline(header("s1", "qs.file", 5), "hello")},
                   {"hello"},
                   true,
                   ""},
        StreamCase{
            "empty inline content", {withInline(header("s1", "qs.file", 0), "")}, {}, true, ""},
        StreamCase{"sender leaves mid-stream",
                   {header("s1", "qs.file"), chunk("s1", 0, "abc"), std::string("agent-1"),
                    chunk("s1", 1, "late")},
                   {"abc"},
                   false,
                   "left the room"},
        StreamCase{"room disconnects mid-stream",
                   {header("s1", "qs.file"), chunk("s1", 0, "a")},
                   {"a"},
                   false,
                   "disconnected"},
        StreamCase{"header reusing an open id",
                   {header("s1", "qs.file"), header("s1", "qs.file")},
                   {},
                   false,
                   "reused",
                   1},
        StreamCase{"topic nobody listens on",
                   {header("s1", "qs.other"), trailer("s1")},
                   {},
                   false,
                   "",
                   0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
        // Builds the test name from the case description, because gtest parameter names may
        // contain only letters, digits and underscores; "in order" becomes "in_order".
        std::string name;
        for (const char* p = info.param.what; *p; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

}  // namespace
}  // namespace quorva::livekit::detail
