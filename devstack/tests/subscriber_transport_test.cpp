// GstPeerTransport's subscriber side on real webrtcbin pipelines, with no client: what it
// does while the client has not answered an offer yet.
#include "webrtc/gst_media_feed.h"
#include "webrtc/gst_peer_transport.h"

#include <gst/app/gstappsink.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace quorva::devstack {
namespace {

using gst::GstElementPtr;

GstElementPtr parse(const char* description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    return GstElementPtr(pipeline ? GST_ELEMENT(gst_object_ref_sink(pipeline)) : nullptr);
}

GstElement* byName(GstElement* bin, const char* name) {
    GstElement* found = gst_bin_get_by_name(GST_BIN(bin), name);
    gst_object_unref(found);  // the bin keeps it
    return found;
}

/// Runs Qt's event loop until `done` holds; false if it does not within `ms`.
template <typename Condition>
bool runUntil(Condition done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

/// Stops a pipeline when the test ends, pass or fail.
struct Running {
    GstElement* pipeline;
    ~Running() { gst_element_set_state(pipeline, GST_STATE_NULL); }
};

/// Ends the whole program when a step does not return in time: a step that waits for
/// itself never returns, and a hung test would only show as the suite's time-out.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* step)
        : thread_([this, limit, step] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::cerr << "did not return within " << limit.count() << " s: " << step
                            << std::endl;
                  std::_Exit(EXIT_FAILURE);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

TEST(SubscriberTransport, DropsATrackBeforeTheClientAnsweredItsOffer) {
    // The publisher's side: live Opus RTP, as a publisher's section delivers it.
    const GstElementPtr publisher = parse(
        "audiotestsrc is-live=true ! opusenc ! rtpopuspay"
        " ! application/x-rtp,media=audio,encoding-name=OPUS ! identity name=pay");
    ASSERT_TRUE(publisher);
    const auto feed = std::make_shared<GstMediaFeed>(MediaKind::audio);
    GstPad* payloaderPad = gst_element_get_static_pad(byName(publisher.get(), "pay"), "src");
    ASSERT_TRUE(feed->attachSource(publisher.get(), payloaderPad));
    gst_object_unref(payloaderPad);
    // Another subscriber of the same feed shows when frames reach the transport's appsrc.
    const GstElementPtr watcher =
        parse("appsrc name=in is-live=true ! appsink name=out sync=false");
    ASSERT_TRUE(watcher);
    const Running watching{watcher.get()};
    const Running publishing{publisher.get()};
    ASSERT_NE(gst_element_set_state(watcher.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_NE(gst_element_set_state(publisher.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    GstPeerTransport transport(PeerRole::subscriber, WebRtcSettings{});
    std::vector<QString> offers;
    bool failed = false;
    QObject::connect(&transport, &PeerTransport::localOffer,
                     [&](const QString& sdp, quint32) { offers.push_back(sdp); });
    QObject::connect(&transport, &PeerTransport::failed, [&] { failed = true; });
    transport.addForwardedTrack(
        {QStringLiteral("TR_sent"), QStringLiteral("PA_publisher"), MediaKind::audio, feed});
    feed->addSink(byName(watcher.get(), "in"));
    transport.createOffer();
    ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }, 120'000));
    EXPECT_TRUE(offers[0].contains(QStringLiteral("a=sendonly"))) << offers[0].toStdString();

    // Frames flow into the offered section, which webrtcbin holds until an answer.
    for (int frames = 0; frames < 10; ++frames) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(byName(watcher.get(), "out")),
                                                         30 * GST_SECOND);
        ASSERT_NE(sample, nullptr) << "no frames after " << frames;
        gst_sample_unref(sample);
    }
    {
        const Watchdog watchdog(std::chrono::seconds(60), "removeForwardedTrack");
        transport.removeForwardedTrack(QStringLiteral("TR_sent"));
    }
    feed->removeSink(byName(watcher.get(), "in"));

    // The client hears of it in the next offer.
    transport.createOffer();
    ASSERT_TRUE(runUntil([&] { return offers.size() == 2; }, 120'000));
    const QString& second = offers[1];
    EXPECT_TRUE(second.contains(QStringLiteral("a=inactive"))) << second.toStdString();
    EXPECT_FALSE(second.contains(QStringLiteral("a=msid:"))) << second.toStdString();
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace quorva::devstack
