/*
 * Forwards one published track's RTP between GStreamer pipelines without decoding it. attachSource
 * adds a depayloader and an appsink to the publisher's pipeline, and the appsink's new-sample
 * callback hands each sample to push. push copies the buffer to every appsrc registered through
 * addSink and re-applies caps whenever the sample caps change. Keyframe requests go the other way,
 * from requestKeyFrame as an upstream event on the stored appsink pad, rate-limited. mutex_ guards
 * the pad, caps, sink list and request time; buffers and events are sent outside it on separately
 * referenced objects.
 */
#include "webrtc/gst_media_feed.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>

#include <algorithm>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcMedia, "quorva.devstack.media")

namespace {

// Used by both subscriberCaps and makePayloader, so the payload type in the offered caps and the
// one the payloader stamps agree.
constexpr int videoPayloadType = 96;
constexpr int audioPayloadType = 111;

// Heap user data for the appsink callbacks: lock() fails once the feed is gone, so samples
// arriving afterwards are dropped. The destroy notify passed with it frees it.
struct FeedRef {
    std::weak_ptr<GstMediaFeed> feed;
};

}  // namespace

GstMediaFeed::GstMediaFeed(MediaKind kind) : kind_(kind) {}

GstMediaFeed::~GstMediaFeed() = default;

// Returns new caps owned by the caller: VP8 at a 90 kHz clock with PLI and FIR feedback, or
// two-channel Opus at 48 kHz with in-band FEC.
GstCaps* GstMediaFeed::subscriberCaps(MediaKind kind) {
    // No NACK: nothing here keeps packets for retransmission.
    if (kind == MediaKind::video) {
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                   "encoding-name", G_TYPE_STRING, "VP8", "payload", G_TYPE_INT,
                                   videoPayloadType, "clock-rate", G_TYPE_INT, 90000,
                                   "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir",
                                   G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                               "encoding-name", G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT,
                               audioPayloadType, "clock-rate", G_TYPE_INT, 48000, "encoding-params",
                               G_TYPE_STRING, "2", "minptime", G_TYPE_STRING, "10", "useinbandfec",
                               G_TYPE_STRING, "1", nullptr);
}

// Returns nullptr when the element factory is unavailable; the caller must check.
GstElement* GstMediaFeed::makePayloader(MediaKind kind) {
    GstElement* payloader = nullptr;
    if (kind == MediaKind::video) {
        payloader = gst_element_factory_make("rtpvp8pay", nullptr);
        if (payloader) {
            g_object_set(payloader, "pt", videoPayloadType, nullptr);
            gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
        }
    } else {
        payloader = gst_element_factory_make("rtpopuspay", nullptr);
        if (payloader) {
            g_object_set(payloader, "pt", audioPayloadType, nullptr);
        }
    }
    return payloader;
}

// Prefers the negotiated caps and falls back to a caps query. The name is upper-cased, so "vp8"
// becomes "VP8". A codec that does not match kind_, such as VP8 on an audio feed, is refused.
bool GstMediaFeed::attachSource(GstElement* pipeline, GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const GstStructure* structure =
        caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* name = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
    const QByteArray encoding = QByteArray(name ? name : "").toUpper();
    // The name was already copied into encoding, so the caps can be released here.
    if (caps) {
        gst_caps_unref(caps);
    }
    const char* depayloaderName = nullptr;
    if (encoding == "VP8" && kind_ == MediaKind::video) {
        depayloaderName = "rtpvp8depay";
    } else if (encoding == "OPUS" && kind_ == MediaKind::audio) {
        depayloaderName = "rtpopusdepay";
    }
    if (!depayloaderName) {
        qCWarning(lcMedia) << "a section with codec" << encoding << "is not forwarded";
        return false;
    }

    GstElement* depayloader = gst_element_factory_make(depayloaderName, nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!depayloader || !sink) {
        qCWarning(lcMedia) << "GStreamer's RTP or app elements are missing";
        if (depayloader) {
            // ref_sink then unref disposes a floating element that was never added to a bin.
            gst_object_unref(gst_object_ref_sink(depayloader));
        }
        if (sink) {
            gst_object_unref(gst_object_ref_sink(sink));
        }
        return false;
    }
    if (kind_ == MediaKind::video) {
        // Subscribers never get a broken picture: after a loss, ask for a keyframe and
        // skip to it.
        g_object_set(depayloader, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    }
    // No clock sync and no preroll wait; at most 64 queued buffers, and the oldest are dropped
    // when full.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "max-buffers",
                 64u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    // Runs on the publisher's streaming thread. It returns OK even when no feed remains, so the
    // publisher pipeline keeps flowing.
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) {
            return GST_FLOW_OK;
        }
        if (const auto feed = static_cast<FeedRef*>(data)->feed.lock()) {
            feed->push(sample);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    // weak_from_this is empty unless the feed is owned by a shared_ptr at this point; with an
    // empty one every sample is dropped.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new FeedRef{weak_from_this()},
                               [](gpointer data) { delete static_cast<FeedRef*>(data); });

    gst_bin_add_many(GST_BIN(pipeline), depayloader, sink, nullptr);
    gst_element_link(depayloader, sink);
    GstPad* depayloaderSink = gst_element_get_static_pad(depayloader, "sink");
    const bool linked = gst_pad_link(pad, depayloaderSink) == GST_PAD_LINK_OK;
    gst_object_unref(depayloaderSink);
    // The sink is brought up before the depayloader, so it is running before anything is pushed
    // into it.
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(depayloader);
    if (!linked) {
        qCWarning(lcMedia) << "could not link a received section to its depayloader";
        return false;
    }
    qCDebug(lcMedia) << "receiving" << encoding;
    std::lock_guard lock(mutex_);
    // gst_element_get_static_pad returns a new reference, which sourcePad_ keeps. Any previous pad
    // is released.
    sourcePad_.reset(gst_element_get_static_pad(sink, "sink"));
    return true;
}

void GstMediaFeed::detachSource() {
    std::lock_guard lock(mutex_);
    sourcePad_.reset();
}

// New caps are set before the first buffer arrives. requestKeyFrame is called after the lock is
// released because it locks mutex_ itself.
void GstMediaFeed::addSink(GstElement* appsrc) {
    {
        std::lock_guard lock(mutex_);
        if (caps_) {
            g_object_set(appsrc, "caps", caps_.get(), nullptr);
        }
        sinks_.emplace_back(GST_ELEMENT(gst_object_ref(appsrc)));
    }
    requestKeyFrame();
}

// A push already in progress holds its own reference to the removed appsrc.
void GstMediaFeed::removeSink(GstElement* appsrc) {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [appsrc](const auto& sink) { return sink.get() == appsrc; });
}

// Audio is ignored. With the 250 ms interval, a request 100 ms after the last one returns early,
// and one 300 ms after it is sent.
void GstMediaFeed::requestKeyFrame() {
    if (kind_ != MediaKind::video) {
        return;
    }
    PadPtr pad;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!sourcePad_ || now - lastKeyFrameRequest_ < minKeyFrameInterval) {
            return;
        }
        lastKeyFrameRequest_ = now;
        // The pad is referenced inside the lock so the event can be pushed outside it.
        pad.reset(GST_PAD(gst_object_ref(sourcePad_.get())));
    }
    // Upstream from the appsink: webrtcbin's RTP session sends a PLI for the section.
    gst_pad_push_event(pad.get(),
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
}

// The buffer and caps are borrowed from the sample, which the callback unrefs after this returns.
void GstMediaFeed::push(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer) {
        return;
    }
    std::vector<gst::GstElementPtr> sinks;
    {
        std::lock_guard lock(mutex_);
        // Caps are replaced only when they differ, so every appsrc is updated once per change, not
        // per frame.
        if (caps && (!caps_ || !gst_caps_is_equal(caps, caps_.get()))) {
            caps_.reset(gst_caps_ref(caps));
            for (const auto& sink : sinks_) {
                g_object_set(sink.get(), "caps", caps_.get(), nullptr);
            }
        }
        // Referenced snapshot: pushing happens unlocked, and a concurrent removeSink cannot free
        // an element in use.
        for (const auto& sink : sinks_) {
            sinks.emplace_back(GST_ELEMENT(gst_object_ref(sink.get())));
        }
    }
    for (const auto& sink : sinks) {
        // Each subscriber pipeline stamps the frame with its own clock on arrival.
        GstBuffer* copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(sink.get()), copy);
    }
}

}  // namespace quorva::devstack
