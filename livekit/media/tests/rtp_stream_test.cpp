// Starting and stopping a stream against real GStreamer pipelines: the state change runs
// beside the event loop, its refusal is a clear error, and a stream destroyed while it is
// still starting leaves its pipeline stopped.
#include "rtp_stream.h"
#include "media_error.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorva::livekit::media {
namespace {

using namespace std::chrono_literals;

constexpr auto generousMs = 30000;

std::unique_ptr<RtpStream> streamOf(const char* description) {
    GError* raw = nullptr;
    gst::GstElementPtr pipeline(
        GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(description, &raw))));
    const gst::GErrorPtr error(raw);
    if (!pipeline || error) {
        throw std::runtime_error(std::string("cannot build the pipeline: ") +
                                 (error ? error->message : description));
    }
    return std::make_unique<RtpStream>(std::move(pipeline), QStringLiteral("application/x-rtp"));
}

GstState stateOf(GstElement* pipeline) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    return state;
}

bool runEventsUntil(const std::function<bool()>& ready) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > generousMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

/// How a start ended, as seen by the coroutine that awaited it.
struct StartOutcome {
    bool ended = false;
    std::string error;  // empty: it plays
};

QCoro::Task<> awaitStart(RtpStream& stream, StartOutcome& outcome) {
    try {
        auto starting = stream.start();
        co_await std::move(starting);
    } catch (const MediaError& error) {
        outcome.error = error.what();
    }
    outcome.ended = true;
}

/// Holds a pipeline's state lock on a thread of its own: a state change on any other
/// thread waits until release(). Should the test itself wait for it (the fault this file
/// looks for), the holder lets go on its own after a minute, and release() says so.
class HeldStateLock {
public:
    explicit HeldStateLock(GstElement* element)
        : holder_([this, element] {
              GST_STATE_LOCK(element);
              std::unique_lock lock(mutex_);
              held_ = true;
              changed_.notify_all();
              releasedInTime_ = changed_.wait_for(lock, 60s, [this] { return released_; });
              GST_STATE_UNLOCK(element);
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~HeldStateLock() { release(); }
    HeldStateLock(const HeldStateLock&) = delete;
    HeldStateLock& operator=(const HeldStateLock&) = delete;

    /// Lets go; false when the holder had let go on its own, because a wait was too long.
    bool release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (holder_.joinable()) {
            holder_.join();
        }
        return releasedInTime_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    bool releasedInTime_ = false;
    std::thread holder_;  // last: it starts once the rest is made
};

constexpr const char* playable =
    "videotestsrc is-live=true ! video/x-raw,width=64,height=48 ! vp8enc name=encoder "
    "deadline=1 ! rtpvp8pay ! appsink name=rtp-out";

TEST(RtpStreamStart, EndsAsThePipelinePlaysOrRefuses) {
    struct Case {
        const char* description;
        GstState after;
        const char* errorStart;  // empty: no error
    };
    const Case cases[] = {
        {playable, GST_STATE_PLAYING, ""},
        {"filesrc location=/nonexistent/quorva-capture ! appsink name=rtp-out", GST_STATE_NULL,
         "the capture pipeline refused to start: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const auto stream = streamOf(c.description);
        StartOutcome outcome;
        const QCoro::Task<> watching = awaitStart(*stream, outcome);
        ASSERT_TRUE(runEventsUntil([&] { return outcome.ended; })) << "the start never ended";
        const std::string errorStart = c.errorStart;
        if (errorStart.empty()) {
            EXPECT_EQ(outcome.error, "");
        } else {
            // A refusal names GStreamer's reason after the colon.
            EXPECT_EQ(outcome.error.rfind(errorStart, 0), 0U) << outcome.error;
            EXPECT_GT(outcome.error.size(), errorStart.size()) << outcome.error;
        }
        EXPECT_EQ(stateOf(stream->pipeline()), c.after);
    }
}

TEST(RtpStreamStart, RunsBesideTheEventLoopAndAStopMeanwhileStopsThePipeline) {
    auto stream = streamOf(playable);
    const gst::GstElementPtr pipeline(GST_ELEMENT(gst_object_ref(stream->pipeline())));
    HeldStateLock held(pipeline.get());

    StartOutcome outcome;
    const QCoro::Task<> watching = awaitStart(*stream, outcome);
    // The state change waits for the lock; the event loop does not.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(runEventsUntil([&] { return ticked; }));
    EXPECT_FALSE(outcome.ended);

    // Destroyed while the state change waits: that must not wait for it.
    stream.reset();
    EXPECT_TRUE(held.release()) << "the event loop waited for the state change";
    ASSERT_TRUE(runEventsUntil([&] { return outcome.ended; })) << "the start never ended";
    EXPECT_EQ(outcome.error, "the capture was stopped");
    // The pool thread stops what it started; nothing of the stream is left running.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(generousMs));
    EXPECT_EQ(stateOf(pipeline.get()), GST_STATE_NULL);
}

TEST(RtpStreamStart, AStreamDestroyedAfterItsStartStopsAtOnce) {
    auto stream = streamOf(playable);
    const gst::GstElementPtr pipeline(GST_ELEMENT(gst_object_ref(stream->pipeline())));
    StartOutcome outcome;
    const QCoro::Task<> watching = awaitStart(*stream, outcome);
    ASSERT_TRUE(runEventsUntil([&] { return outcome.ended; }));
    ASSERT_EQ(outcome.error, "");
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(generousMs));
    stream.reset();
    EXPECT_EQ(stateOf(pipeline.get()), GST_STATE_NULL);
}

}  // namespace
}  // namespace quorva::livekit::media
