// The Qt implementations behind the session's fakes: real timers on the event loop, real
// files, and the Downloads folder from the desktop's user directories.
#include "platform/downloads_folder.h"
#include "platform/file_reading.h"
#include "platform/time_source.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace std::chrono_literals;

namespace quorva {
namespace {

/// Runs the event loop for `duration`.
void spinFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop until `done` or two seconds have passed.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 2000) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

TEST(QtTimeSource, SingleShotFiresOnceAfterItsDelay) {
    auto time = TimeSource::create();
    const auto start = time->now();
    int fired = 0;
    std::chrono::milliseconds at{0};
    auto timer = time->singleShot(30ms, [&] {
        ++fired;
        at = time->now() - start;
    });
    ASSERT_TRUE(spinUntil([&] { return fired == 1; }));
    EXPECT_GE(at, 30ms);
    auto cancelled = time->singleShot(10ms, [&] { ++fired; });
    cancelled->cancel();
    spinFor(60ms);
    EXPECT_EQ(fired, 1);
}

TEST(QtTimeSource, PeriodicTicksUntilItsHandleGoesInsideTheCallback) {
    auto time = TimeSource::create();
    int ticks = 0;
    std::unique_ptr<Timer> timer;
    timer = time->periodic(10ms, [&] {
        if (++ticks == 3) {
            timer.reset();  // destroying the handle from its own callback is allowed
        }
    });
    ASSERT_TRUE(spinUntil([&] { return !timer; }));
    spinFor(60ms);
    EXPECT_EQ(ticks, 3);
}

QCoro::Task<> sleepThenMark(std::shared_ptr<TimeSource> time, bool* done) {
    co_await time->sleep(20ms);
    *done = true;
}

TEST(QtTimeSource, SleepResumesOnTheLoop) {
    auto time = TimeSource::create();
    bool done = false;
    auto task = sleepThenMark(time, &done);
    EXPECT_FALSE(done);
    EXPECT_TRUE(spinUntil([&] { return done; }));
}

TEST(QtFileReading, ReadsAFileInChunks) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    QByteArray bytes(100'000, 'x');
    bytes[99'999] = 'y';
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    auto files = FileReading::create();
    auto chunks = files->open(path, 32 * 1024);
    // The length is the open file's: a later change of the name's target does not touch it.
    ASSERT_TRUE(QFile::rename(path, dir.filePath("moved.bin")));
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("short");
    }
    EXPECT_EQ(chunks->length(), 100'000);
    QByteArray all;
    int count = 0;
    while (auto chunk = chunks->next()) {
        EXPECT_LE(chunk->size(), 32 * 1024);
        all += *chunk;
        ++count;
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(all, bytes);
    EXPECT_THROW(files->open(dir.filePath("missing"), 10), std::runtime_error);
    EXPECT_THROW(files->open(dir.path(), 10), std::runtime_error);  // a folder is no file
}

TEST(QtDownloadsFolder, UsesTheDesktopsDownloadsFolderAndMakesIt) {
    QTemporaryDir config;
    QTemporaryDir home;
    const QString downloads = home.filePath("Incoming files");
    {
        QFile dirs(config.filePath("user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
    }
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    auto folders = DownloadsFolder::create();
    EXPECT_EQ(folders->downloads(), downloads);
    EXPECT_TRUE(QDir(downloads).exists());
    EXPECT_TRUE(folders->documents().has_value());
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorva
