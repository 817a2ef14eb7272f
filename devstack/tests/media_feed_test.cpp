// GstMediaFeed with real GStreamer pipelines: a VP8 encoder stands for the publisher's
// PeerConnection, an appsink behind the subscriber's payloader for the subscriber's.
#include "webrtc/gst_media_feed.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video-event.h>

#include <gtest/gtest.h>

#include <atomic>

namespace quorva::devstack {
namespace {

using gst::GstElementPtr;

struct Pipelines {
    GstElementPtr publisher;
    GstElementPtr subscriber;
    GstElement* appsrc = nullptr;  // owned by subscriber
    GstElement* out = nullptr;     // owned by subscriber
    // The destructor sets both pipelines to NULL before the members release their references, so
    // no pipeline is freed while still running.
    ~Pipelines() {
        for (GstElement* pipeline : {publisher.get(), subscriber.get()}) {
            if (pipeline) {
                gst_element_set_state(pipeline, GST_STATE_NULL);
            }
        }
    }
};

// gst_parse_launch can return a pipeline together with an error, so the error is checked and freed
// on its own. ref_sink takes over the floating reference, so the smart pointer's single unref
// frees the pipeline.
GstElementPtr parse(const char* description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    return GstElementPtr(pipeline ? GST_ELEMENT(gst_object_ref_sink(pipeline)) : nullptr);
}

// The caller must unref the returned pad. The reference from gst_bin_get_by_name is dropped at
// once because the bin keeps the element alive.
GstPad* staticPad(GstElement* bin, const char* element, const char* pad) {
    GstElement* found = gst_bin_get_by_name(GST_BIN(bin), element);
    GstPad* result = gst_element_get_static_pad(found, pad);
    gst_object_unref(found);
    return result;
}

// Caps are fixed by the filter (webrtcbin's pads have them when they appear).
constexpr const char* vp8 =
    "videotestsrc ! vp8enc ! rtpvp8pay ! application/x-rtp,encoding-name=VP8 ! identity name=pay";

class MediaFeedTest : public ::testing::Test {
protected:
    // gst_init may run before every test; calls after the first do nothing.
    void SetUp() override { gst_init(nullptr, nullptr); }
};

TEST_F(MediaFeedTest, AcceptsOnlyTheCodecOfItsKind) {
    struct Case {
        const char* name;
        const char* pipeline;
        MediaKind kind;
        bool accepted;
    };
    // VP8 is accepted only on a video feed and Opus only on audio. Raw video is refused even on a
    // video feed, so the check looks at the codec as well as the kind.
    const Case cases[] = {
        {"VP8 video", vp8, MediaKind::video, true},
        {"VP8 on an audio feed", vp8, MediaKind::audio, false},
        {"Opus audio",
         "audiotestsrc ! opusenc ! rtpopuspay ! application/x-rtp,encoding-name=OPUS"
         " ! identity name=pay",
         MediaKind::audio, true},
        {"raw video",
         "videotestsrc ! rtpvrawpay ! application/x-rtp,encoding-name=RAW ! identity name=pay",
         MediaKind::video, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GstElementPtr pipeline = parse(c.pipeline);
        ASSERT_TRUE(pipeline);
        GstPad* pad = staticPad(pipeline.get(), "pay", "src");
        const auto feed = std::make_shared<GstMediaFeed>(c.kind);
        // The feed is given the src pad of the identity after the caps filter, where the encoding
        // name is already fixed.
        EXPECT_EQ(feed->attachSource(pipeline.get(), pad), c.accepted);
        gst_object_unref(pad);
    }
}

TEST_F(MediaFeedTest, ForwardsFramesAndKeyFrameRequests) {
    Pipelines pipelines;
    // keyframe-max-dist is set very high so that keyframes after the first come from requests, not
    // from the encoder's own interval.
    pipelines.publisher = parse(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1"
        " ! vp8enc name=encoder deadline=1 keyframe-max-dist=100000 ! rtpvp8pay"
        " ! application/x-rtp,encoding-name=VP8 ! identity name=pay");
    ASSERT_TRUE(pipelines.publisher);
    // Keyframe requests as the encoder sees them.
    std::atomic<int> requests{0};
    GstPad* encoderPad = staticPad(pipelines.publisher.get(), "encoder", "src");
    // An upstream event probe on the encoder's src pad counts the force-key-unit events that reach
    // the encoder. The counter is atomic because probes run on streaming threads.
    gst_pad_add_probe(
        encoderPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
                ++*static_cast<std::atomic<int>*>(data);
            }
            return GST_PAD_PROBE_OK;
        },
        &requests, nullptr);
    gst_object_unref(encoderPad);

    const auto feed = std::make_shared<GstMediaFeed>(MediaKind::video);
    GstPad* payloaderPad = staticPad(pipelines.publisher.get(), "pay", "src");
    ASSERT_TRUE(feed->attachSource(pipelines.publisher.get(), payloaderPad));
    gst_object_unref(payloaderPad);

    // On the subscriber side, appsrc passes the feed's packets through the feed's own payloader
    // into an appsink.
    pipelines.subscriber.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    pipelines.appsrc = gst_element_factory_make("appsrc", nullptr);
    GstElement* payloader = GstMediaFeed::makePayloader(MediaKind::video);
    pipelines.out = gst_element_factory_make("appsink", nullptr);
    ASSERT_TRUE(pipelines.appsrc && payloader && pipelines.out);
    // appsrc is live and stamps each buffer as it arrives. sync is off on the appsink, so samples
    // are pulled as soon as they arrive.
    g_object_set(pipelines.appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 nullptr);
    g_object_set(pipelines.out, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipelines.subscriber.get()), pipelines.appsrc, payloader,
                     pipelines.out, nullptr);
    ASSERT_TRUE(gst_element_link_many(pipelines.appsrc, payloader, pipelines.out, nullptr));

    ASSERT_NE(gst_element_set_state(pipelines.subscriber.get(), GST_STATE_PLAYING),
              GST_STATE_CHANGE_FAILURE);
    ASSERT_NE(gst_element_set_state(pipelines.publisher.get(), GST_STATE_PLAYING),
              GST_STATE_CHANGE_FAILURE);

    // Adding a sink sends one keyframe request at once. The request right after it falls inside
    // the minimum interval and is dropped, so the count stays 1.
    feed->addSink(pipelines.appsrc);
    EXPECT_EQ(requests.load(), 1) << "a new subscriber asks for a keyframe at once";
    feed->requestKeyFrame();
    EXPECT_EQ(requests.load(), 1) << "requests closer together than the minimum are dropped";

    // RTP of the subscriber's own payloader: its payload type, frames of the stream.
    int packets = 0;
    bool sawKeyFrame = false;
    // Twenty packets are pulled with up to 10 s of wait each; a time-out means forwarding has
    // stalled.
    while (packets < 20) {
        GstSample* sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(pipelines.out), 10 * GST_SECOND);
        ASSERT_NE(sample, nullptr) << "frames stopped after " << packets << " packets";
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        ASSERT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp));
        // Every packet carries payload type 96, set by the subscriber's payloader.
        EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), 96);
        const auto* payload = static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp));
        // VP8 payload descriptor with a 15-bit picture id (4 bytes), then the frame header:
        // bit 0 clear on the first packet of a keyframe.
        if (gst_rtp_buffer_get_payload_len(&rtp) > 4 && (payload[0] & 0x10) &&
            (payload[4] & 0x01) == 0) {
            sawKeyFrame = true;
        }
        // The RTP mapping is released before the sample holding the buffer is unreffed.
        gst_rtp_buffer_unmap(&rtp);
        gst_sample_unref(sample);
        ++packets;
    }
    EXPECT_TRUE(sawKeyFrame);

    // Once the sink is removed and the source detached, a keyframe request has no encoder to
    // reach, so the count stays at 1.
    feed->removeSink(pipelines.appsrc);
    feed->detachSource();
    feed->requestKeyFrame();
    EXPECT_EQ(requests.load(), 1) << "no publisher, no request";
}

}  // namespace
}  // namespace quorva::devstack
