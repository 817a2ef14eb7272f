// Files both ways: the person's pick sent to the supporter, and the supporter's streams saved
// in Downloads under clean, never-overwriting names.
#include "session_fixture.h"

#include "session/file_transfer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace quorva::test {
namespace {

// Files that span a few of the chunks the sender reads, ending part-way into the last.
constexpr qsizetype severalChunks = 2 * session::fileChunkBytes + session::fileChunkBytes / 3;

// Deterministic content in which byte i is i*31 mod 251; for example, i = 9 gives 279 mod 251 =
// 28. A chunk sent out of order or twice therefore changes the bytes.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 31 % 251);
    }
    return bytes;
}

// Returns "<missing>" when the file cannot be opened, so a failed comparison prints a readable
// value.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // An ASSERT in a helper that returns void ends only this helper, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Points the fake Downloads and Documents folders at temporary directories, and keeps a third
// directory for files the person picks.
class FileTest : public SessionTest {
protected:
    void SetUp() override {
        // isValid is false when the temporary directory could not be created, and the fixture
        // cannot work without all three directories.
        ASSERT_TRUE(downloads.isValid() && documents.isValid() && source.isValid());
        world.downloads->downloadsPath = downloads.path();
        world.downloads->documentsPath = documents.path();
    }

    /// Every entry in Downloads, hidden ones too.
    QStringList listing() const {
        // Sorted by name so tests can compare exact lists; Hidden includes dot-prefixed partial
        // files, and Dirs includes folders.
        return QDir(downloads.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Writes the file into the source directory and makes it the picker's next answer.
    QString picked(const QString& name, const QByteArray& bytes) {
        const QString path = source.filePath(name);
        writeFile(path, bytes);
        world.picker->choice = path;
        return path;
    }

    // Builds an incoming stream with id, name and an optional announced size; nothing is delivered
    // until it is passed to sendStream.
    std::shared_ptr<fake::IncomingStream> stream(const QString& id, const QString& name,
                                                 std::optional<qint64> size,
                                                 QList<QByteArray> chunks) {
        auto s = std::make_shared<fake::IncomingStream>();
        s->info = ByteStreamInfo{id, name, size};
        s->chunks = std::move(chunks);
        return s;
    }

    /// Sends a stream of `bytes` in 3 chunks with the size announced.
    std::shared_ptr<fake::IncomingStream> receive(const QString& id, const QString& name,
                                                  const QByteArray& bytes,
                                                  const QString& sender = "agent-1") {
        // The last chunk takes the remainder: for "hello", third is 1, so the chunks are "h", "e"
        // and "llo".
        const qsizetype third = bytes.size() / 3;
        auto s = stream(id, name, bytes.size(),
                        {bytes.left(third), bytes.mid(third, third), bytes.mid(2 * third)});
        // Sent on the qs.file topic; the sender defaults to agent-1, the agent the session started
        // with.
        room().sendStream(sender, "qs.file", s);
        return s;
    }

    QTemporaryDir downloads;
    QTemporaryDir documents;
    QTemporaryDir source;
};

// ---- to the supporter ----

TEST_F(FileTest, PickedFileIsStreamedToTheSupporter) {
    startGranted();
    const QByteArray bytes = pattern(severalChunks);
    picked("holiday photo.jpg", bytes);
    // The gate holds the picker open, so the test can see the request while it is still pending.
    world.picker->open = std::make_shared<fake::Gate>();
    const std::string id = deliver("file_request");
    // While the picker waits, the session reports this request's id as its open file request.
    EXPECT_EQ(session().fileRequest(), QString::fromStdString(id));
    world.picker->open->open();

    // Once the picker answers and the file is sent, no file request remains open.
    EXPECT_FALSE(session().fileRequest());
    EXPECT_EQ(ackOf(id), "ok");
    ASSERT_EQ(room().outgoing.size(), 1u);
    const fake::OutgoingStream& out = *room().outgoing[0];
    EXPECT_EQ(out.header.name, "holiday photo.jpg");
    EXPECT_EQ(out.header.mimeType, "application/octet-stream");
    EXPECT_EQ(out.header.topic, "qs.file");
    EXPECT_EQ(out.header.destinationIdentities, QStringList{"agent-1"});
    EXPECT_EQ(out.header.attributes,
              (QList<QPair<QString, QString>>{{"ref", QString::fromStdString(id)}}));
    // The header announces the whole file size, and there is more than one chunk because the file
    // exceeds two fileChunkBytes.
    EXPECT_EQ(out.header.totalSize, severalChunks);
    EXPECT_GT(out.chunks.size(), 1);
    EXPECT_EQ(out.bytes(), bytes);
    EXPECT_TRUE(out.closed);
    // After a successful send, the service event records the file's name and size.
    ASSERT_EQ(world.service->events.back().type, "file_from_device");
    EXPECT_EQ(world.service->events.back().fields.name, "holiday photo.jpg");
    EXPECT_EQ(world.service->events.back().fields.size, severalChunks);
}

// One failure scenario: arrange injects the fault, ack is the expected answer code, and
// streamOpened says whether an outgoing stream existed before the failure.
struct SendCase {
    const char* name;
    std::function<void(fake::FakeWorld&, fake::FakeRoom&)> arrange;
    std::string ack;
    bool streamOpened;
};

class SendFailureTest : public FileTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendFailureTest, AnswersWithItsCode) {
    const SendCase& c = GetParam();
    startGranted();
    picked("a.bin", pattern(severalChunks));
    c.arrange(world, room());
    const std::string id = deliver("file_request");
    EXPECT_EQ(ackOf(id), c.ack);
    ASSERT_EQ(room().outgoing.size(), c.streamOpened ? 1u : 0u);
    EXPECT_FALSE(session().fileRequest());
    EXPECT_FALSE(world.service->eventTypes().contains("file_from_device"));
    // Only faults that come after opening the stream leave one behind, and it must be aborted, not
    // closed.
    if (c.streamOpened) {
        // The receiver is told that the stream failed; it never ends as complete.
        EXPECT_FALSE(room().outgoing[0]->closed);
        EXPECT_EQ(room().outgoing[0]->abortReason, "send_failed");
    }
}

// Faults up to and including opening the file leave no outgoing stream, while read, write and
// close faults strike after it opened. 52'428'801 is one byte over the limit that
// FileOfExactlyTheLimitIsSent shows is accepted.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SendFailureTest,
    ::testing::Values(
        SendCase{"Cancelled", [](auto& w, auto&) { w.picker->choice.reset(); }, "user_cancelled",
                 false},
        SendCase{"PickerFails", [](auto& w, auto&) { w.picker->fail = true; }, "send_failed",
                 false},
        SendCase{"LengthFails", [](auto& w, auto&) { w.files->failLength = true; }, "send_failed",
                 false},
        SendCase{"OneByteTooLarge", [](auto& w, auto&) { w.files->lengthOverride = 52'428'801; },
                 "too_large", false},
        SendCase{"OpenStreamFails", [](auto&, auto& r) { r.fail.openStream = true; }, "send_failed",
                 false},
        SendCase{"OpenFileFails", [](auto& w, auto&) { w.files->failOpen = true; }, "send_failed",
                 false},
        SendCase{"ReadFails", [](auto& w, auto&) { w.files->failReadAt = 1; }, "send_failed", true},
        SendCase{"WriteFails", [](auto&, auto& r) { r.fail.streamWriteAt = 1; }, "send_failed",
                 true},
        SendCase{"CloseFails", [](auto&, auto& r) { r.fail.closeStream = true; }, "send_failed",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// The length announced is the open file's; a file that changes under the reader fails
// before the stream could look complete, and never sends another length.
TEST_F(FileTest, AFileThatChangesWhileSentFails) {
    // Each case fixes a starting size and a change made to the file right after the sender opens
    // it.
    struct Case {
        const char* name;
        qsizetype size;
        std::function<void(QFile&)> change;
    };
    const Case cases[] = {
        {"grew by a byte", severalChunks, [](QFile& f) { f.write("x"); }},
        {"grew a lot", severalChunks, [](QFile& f) { f.write(pattern(500'000)); }},
        {"shrank by a byte", severalChunks, [](QFile& f) { f.resize(severalChunks - 1); }},
        {"emptied", severalChunks, [](QFile& f) { f.resize(0); }},
        {"empty, then grew", 0, [](QFile& f) { f.write("x"); }},
        {"grew within its last chunk", session::fileChunkBytes + 6'000,
         [](QFile& f) { f.write("x"); }},
    };
    startGranted();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's room persists across cases, so its outgoing list is cleared to keep index
        // 0 for this case.
        room().outgoing.clear();
        picked("a.bin", pattern(c.size));
        // The afterOpen hook runs once the sender has opened the file, and changes it through a
        // separate handle.
        world.files->afterOpen = [&](const QString& path) {
            QFile file(path);
            // Append mode makes write add to the end, while resize truncates or extends.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Append));
            c.change(file);
        };
        const std::string id = deliver("file_request");
        EXPECT_EQ(ackOf(id), "send_failed");
        ASSERT_EQ(room().outgoing.size(), 1u);
        const fake::OutgoingStream& out = *room().outgoing[0];
        // The header keeps the size seen when the file was opened, not the changed size.
        EXPECT_EQ(out.header.totalSize, c.size);
        // Fewer bytes than announced went out; the max with 1 makes the empty case demand 0 < 1,
        // meaning nothing was sent.
        EXPECT_LT(out.bytes().size(), std::max<qsizetype>(c.size, 1));
        // Whatever went out is an unchanged prefix of the original content.
        EXPECT_EQ(out.bytes(), pattern(c.size).left(out.bytes().size()));
        EXPECT_FALSE(out.closed);
        EXPECT_EQ(out.abortReason, "send_failed");
    }
    EXPECT_FALSE(world.service->eventTypes().contains("file_from_device"));
}

TEST_F(FileTest, FileOfExactlyTheLimitIsSent) {
    startGranted();
    picked("big.bin", pattern(10));
    // The reported length is exactly session::fileSizeLimit, which is 52'428'800 as the header
    // shows.
    world.files->lengthOverride = session::fileSizeLimit;
    const std::string id = deliver("file_request");
    EXPECT_EQ(ackOf(id), "ok");
    ASSERT_EQ(room().outgoing.size(), 1u);
    EXPECT_EQ(room().outgoing[0]->header.totalSize, 52'428'800);
}

// The supporter leaves and 10 s pass while the picker is open; the file chosen afterwards is
// answered with agent_left and never streamed.
TEST_F(FileTest, SupporterGoneWhilePickingIsAgentLeft) {
    startGranted();
    picked("a.txt", "hello");
    world.picker->open = std::make_shared<fake::Gate>();
    const std::string id = deliver("file_request");
    room().leave("agent-1");
    world.time->advance(10s);
    world.picker->open->open();
    EXPECT_EQ(ackOf(id), "agent_left");
    EXPECT_TRUE(room().outgoing.empty());
}

// A second request while the first waits is answered busy at once; the first has no answer yet,
// and the picker is opened only once.
TEST_F(FileTest, SecondRequestWhileServingIsBusy) {
    startGranted();
    picked("a.txt", "hello");
    world.picker->open = std::make_shared<fake::Gate>();
    const std::string first = deliver("file_request");
    const std::string second = deliver("file_request");
    EXPECT_EQ(ackOf(second), "busy");
    EXPECT_EQ(ackOf(first), "none");
    EXPECT_EQ(world.picker->calls, 1);
    world.picker->open->open();
    EXPECT_EQ(ackOf(first), "ok");
}

// Ending the session clears the open request, so a file chosen afterwards is not streamed.
TEST_F(FileTest, TeardownWhilePickingLeavesNoStream) {
    startGranted();
    picked("a.txt", "hello");
    world.picker->open = std::make_shared<fake::Gate>();
    deliver("file_request");
    completed(session().end());
    EXPECT_FALSE(session().fileRequest());
    world.picker->open->open();
    EXPECT_TRUE(room().outgoing.empty());
}

// ---- from the supporter ----

TEST_F(FileTest, StreamIsSavedInDownloads) {
    // 90'001 bytes split into 30'000, 30'000 and 30'001-byte chunks.
    startGranted();
    const QByteArray bytes = pattern(90'001);
    auto s = receive("stream-1", "report.pdf", bytes);
    EXPECT_EQ(ackOf("stream-1"), "ok");
    const QString path = downloads.filePath("report.pdf");
    EXPECT_EQ(session().savedFiles(), QStringList{path});
    EXPECT_EQ(readAll(path), bytes);
    EXPECT_EQ(listing(), QStringList{"report.pdf"});
    ASSERT_EQ(world.service->events.back().type, "file_to_device");
    EXPECT_EQ(world.service->events.back().fields.name, "report.pdf");
    EXPECT_EQ(world.service->events.back().fields.size, 90'001);
}

// Numbers go before the last extension (archive.tar.gz becomes archive.tar (1).gz), a leading-dot
// name counts as having no extension, a folder blocks a name like a file, and repeats count up:
// (1), then (2).
TEST_F(FileTest, TakenNamesGetANumber) {
    startGranted();
    writeFile(downloads.filePath("report.pdf"), "old");
    writeFile(downloads.filePath("archive.tar.gz"), "old");
    writeFile(downloads.filePath(".profile"), "old");
    writeFile(downloads.filePath("notes"), "old");
    ASSERT_TRUE(QDir(downloads.path()).mkdir("photos.zip"));  // a folder blocks the name too
    receive("s1", "report.pdf", "one");
    receive("s2", "report.pdf", "two");
    receive("s3", "archive.tar.gz", "three");
    receive("s4", ".profile", "four");
    receive("s5", "notes", "five");
    receive("s6", "photos.zip", "six");
    EXPECT_EQ(readAll(downloads.filePath("report.pdf")), "old");
    EXPECT_EQ(readAll(downloads.filePath("report (1).pdf")), "one");
    EXPECT_EQ(readAll(downloads.filePath("report (2).pdf")), "two");
    EXPECT_EQ(readAll(downloads.filePath("archive.tar (1).gz")), "three");
    EXPECT_EQ(readAll(downloads.filePath(".profile (1)")), "four");
    EXPECT_EQ(readAll(downloads.filePath("notes (1)")), "five");
    EXPECT_EQ(readAll(downloads.filePath("photos (1).zip")), "six");
    // savedFiles is in arrival order, so index 1 belongs to the second stream.
    EXPECT_EQ(session().savedFiles().size(), 6);
    EXPECT_EQ(session().savedFiles()[1], downloads.filePath("report (2).pdf"));
    // The event names the cleaned name, not the numbered one.
    EXPECT_EQ(world.service->events.back().fields.name, "photos.zip");
    // s2 to s6 produced the last five events, so size - 5 is s2, which was saved as report (2).pdf
    // but named report.pdf.
    EXPECT_EQ(world.service->events[world.service->events.size() - 5].fields.name, "report.pdf");
}

// Both streams pause after their first chunk on one gate. The second one's "../same.txt" reduces
// to the same name, so both compete for same.txt.
TEST_F(FileTest, TwoStreamsWithTheSameNameAtOnceNeverOverwrite) {
    startGranted();
    auto gate = std::make_shared<fake::Gate>();
    auto first = stream("s1", "same.txt", 5, {"fir", "st"});
    first->pause = gate;
    first->pauseAtChunk = 1;
    auto second = stream("s2", "../same.txt", 6, {"sec", "ond"});
    second->pause = gate;
    second->pauseAtChunk = 1;
    room().sendStream("agent-1", "qs.file", first);
    room().sendStream("agent-1", "qs.file", second);
    // Both are half read; Downloads shows no file under the final name yet.
    EXPECT_FALSE(listing().contains("same.txt"));
    // Each stream writes its own partial file, so same-name streams never share one.
    EXPECT_EQ(listing().filter(".part").size(), 2);
    gate->open();
    EXPECT_EQ(ackOf("s1"), "ok");
    EXPECT_EQ(ackOf("s2"), "ok");
    EXPECT_EQ(listing(), (QStringList{"same (1).txt", "same.txt"}));
    EXPECT_EQ(readAll(downloads.filePath("same.txt")), "first");
    EXPECT_EQ(readAll(downloads.filePath("same (1).txt")), "second");
}

// The room client fails the streams a dropped connection cut; the session goes on.
TEST_F(FileTest, AStreamCutByADroppedConnectionLeavesNothingInDownloads) {
    // The stream is paused before its third chunk and fails there, while a reconnect is under way.
    startGranted();
    auto gate = std::make_shared<fake::Gate>();
    auto cut = stream("s1", "big.bin", 12, {"aaaa", "bbbb", "cccc"});
    cut->pause = gate;
    cut->pauseAtChunk = 2;
    cut->failAtChunk = 2;
    room().sendStream("agent-1", "qs.file", cut);
    room().startReconnecting();
    gate->open();
    room().finishReconnecting({"agent-1"});
    // The cut stream is answered write_failed, its partial file is removed, and the session stays
    // active.
    EXPECT_EQ(ackOf("s1"), "write_failed");
    EXPECT_TRUE(listing().isEmpty()) << listing().join(", ").toStdString();
    EXPECT_EQ(session().phase(), Phase::active);
    // The same supporter sends it again after the recovery.
    receive("s2", "big.bin", "aaaabbbbcccc");
    EXPECT_EQ(ackOf("s2"), "ok");
    EXPECT_EQ(listing(), QStringList{"big.bin"});
}

// While the stream is paused at its third chunk, the hidden partial file already holds the first
// two; on completion it is renamed to the final name.
TEST_F(FileTest, StreamIsWrittenAsItArrives) {
    startGranted();
    auto gate = std::make_shared<fake::Gate>();
    auto s = stream("s1", "big.bin", 12, {"aaaa", "bbbb", "cccc"});
    s->pause = gate;
    s->pauseAtChunk = 2;
    room().sendStream("agent-1", "qs.file", s);
    const QStringList parts = listing();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_TRUE(parts[0].startsWith('.') && parts[0].endsWith(".part"));
    EXPECT_EQ(readAll(downloads.filePath(parts[0])), "aaaabbbb");
    gate->open();
    EXPECT_EQ(listing(), QStringList{"big.bin"});
}

struct ReceiveCase {
    const char* name;
    std::function<std::shared_ptr<fake::IncomingStream>()> make;
    std::string ack;
    // -1 means every chunk was read.
    int chunksRead;  ///< -1: all
};

class ReceiveFailureTest : public FileTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveFailureTest, LeavesNoFileBehind) {
    const ReceiveCase& c = GetParam();
    startGranted();
    auto s = c.make();
    room().sendStream("agent-1", "qs.file", s);
    EXPECT_EQ(ackOf(s->info.id.toStdString()), c.ack);
    EXPECT_TRUE(listing().isEmpty()) << listing().join(", ").toStdString();
    EXPECT_TRUE(session().savedFiles().isEmpty());
    EXPECT_FALSE(world.service->eventTypes().contains("file_to_device"));
    // Checks how far reading got before the stream was refused.
    EXPECT_EQ(s->chunksRead, c.chunksRead < 0 ? s->chunks.size() : c.chunksRead);
}

// Every stream from this helper is named x.bin; failAt is the chunk index at which reading fails,
// and -1 means never.
std::shared_ptr<fake::IncomingStream> incoming(QString id, std::optional<qint64> size,
                                               QList<QByteArray> chunks, int failAt = -1) {
    auto s = std::make_shared<fake::IncomingStream>();
    s->info = ByteStreamInfo{std::move(id), "x.bin", size};
    s->chunks = std::move(chunks);
    s->failAtChunk = failAt;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReceiveFailureTest,
    ::testing::Values(ReceiveCase{"AnnouncedTooLarge",
                                  [] { return incoming("s1", 52'428'801, {"a"}); }, "too_large", 0},
                      ReceiveCase{"MoreThanAnnounced",
                                  [] {
                                      // Four bytes are announced, and after two chunks 6 bytes
                                      // have arrived, so reading stops there with too_large.
                                      return incoming("s2", 4, {"abc", "def", "ghi"});
                                  },
                                  "too_large", 2},
                      ReceiveCase{"BreaksMidway",
                                  [] {
                                      // Reading fails at chunk index 2, after two chunks were
                                      // read.
                                      return incoming("s3", 9, {"abc", "def", "ghi"}, 2);
                                  },
                                  "write_failed", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an announced size, bytes are counted as they arrive: six 8 MiB chunks make 48 MiB, under
// the 50 MiB limit, and the seventh goes over it.
TEST_F(FileTest, UnannouncedSizeStopsAtTheLimit) {
    startGranted();
    const QByteArray chunk(8 * 1024 * 1024, 'z');
    auto s = incoming("s1", std::nullopt, QList<QByteArray>(7, chunk));  // 56 MiB
    room().sendStream("agent-1", "qs.file", s);
    EXPECT_EQ(ackOf("s1"), "too_large");
    EXPECT_EQ(s->chunksRead, 7);  // the 7th passes 50 MiB
    EXPECT_TRUE(listing().isEmpty());
}

TEST_F(FileTest, StreamOfExactlyTheLimitIsSaved) {
    startGranted();
    // Four chunks of 13'107'200 bytes add up to exactly the limit.
    const QByteArray chunk(52'428'800 / 4, 'q');
    auto s = incoming("s1", 52'428'800, QList<QByteArray>(4, chunk));
    room().sendStream("agent-1", "qs.file", s);
    EXPECT_EQ(ackOf("s1"), "ok");
    EXPECT_EQ(QFileInfo(downloads.filePath("x.bin")).size(), 52'428'800);
}

// Active but without control: the stream is read to its end, answered not_granted, and nothing is
// saved.
TEST_F(FileTest, WithoutControlTheStreamIsDrainedAndRefused) {
    startActive();
    auto s = receive("s1", "a.txt", "hello");
    EXPECT_TRUE(s->drained);
    EXPECT_EQ(ackOf("s1"), "not_granted");
    EXPECT_TRUE(listing().isEmpty());
}

// A stream from anyone but the agent is read to its end, gets no answer and no event, and is not
// saved.
TEST_F(FileTest, StreamFromAnyoneElseIsDrainedSilently) {
    startGranted();
    auto s = receive("s1", "a.txt", "hello", "viewer-1");
    EXPECT_TRUE(s->drained);
    EXPECT_EQ(ackOf("s1"), "none");
    EXPECT_TRUE(listing().isEmpty());
    EXPECT_FALSE(world.service->eventTypes().contains("file_to_device"));
}

// With no Downloads folder, files are saved in Documents instead.
TEST_F(FileTest, WithoutDownloadsTheDocumentsFolderIsUsed) {
    world.downloads->downloadsPath.reset();
    startGranted();
    receive("s1", "a.txt", "hello");
    EXPECT_EQ(ackOf("s1"), "ok");
    EXPECT_EQ(readAll(documents.filePath("a.txt")), "hello");
    EXPECT_EQ(session().savedFiles(), QStringList{documents.filePath("a.txt")});
}

// No folder at all, or a Downloads path that does not exist, both give write_failed; the missing
// folder is not created.
TEST_F(FileTest, NoFolderOrAMissingOneIsWriteFailed) {
    world.downloads->downloadsPath.reset();
    world.downloads->documentsPath.reset();
    startGranted();
    receive("s1", "a.txt", "hello");
    EXPECT_EQ(ackOf("s1"), "write_failed");
    world.downloads->downloadsPath = downloads.filePath("does/not/exist");
    receive("s2", "a.txt", "hello");
    EXPECT_EQ(ackOf("s2"), "write_failed");
}

// A name the supporter sends, and the name it must be saved under.
struct HostileCase {
    const char* given;
    const char* saved;
};

class HostileNameTest : public FileTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNameTest, StaysInDownloads) {
    startGranted();
    receive("s1", QString::fromUtf8(GetParam().given), "data");
    EXPECT_EQ(ackOf("s1"), "ok");
    EXPECT_EQ(listing(), QStringList{QString::fromUtf8(GetParam().saved)});
    EXPECT_EQ(session().savedFiles(),
              QStringList{downloads.filePath(QString::fromUtf8(GetParam().saved))});
}

// Path parts are dropped for both slash kinds, names that are only dots, blanks or control
// characters become "file", and a newline inside a name is removed.
INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest,
                         ::testing::Values(HostileCase{"../../etc/passwd", "passwd"},
                                           HostileCase{"a\\b.txt", "b.txt"},
                                           HostileCase{"..", "file"}, HostileCase{".", "file"},
                                           HostileCase{"   ", "file"},
                                           HostileCase{"\x01\x02", "file"},
                                           HostileCase{"/abs/path/x.sh", "x.sh"},
                                           HostileCase{"evil\n.txt", "evil.txt"}));

}  // namespace
}  // namespace quorva::test
