/*
 * Builds one outgoing RTP stream on the publisher's pipeline. It configures an appsrc from the
 * stream's caps and links it to a request pad of webrtcbin, whose transceiver is made send-only
 * with those caps as codec preferences. The constructor takes its own references to the pipeline
 * and webrtcbin, so the destructor can undo the wiring in reverse order: stop the appsrc, unlink
 * it, remove it from the bin, release the pad. Upstream force-key-unit events call requestKeyframe
 * through a pad probe.
 */
#include "track_sender.h"

#include "errors.h"
#include "peer_connection.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <memory>

namespace quorva::livekit::detail {

namespace {

// Runs on the streaming thread that carries the event; data is the std::function the constructor
// allocated. Returning OK lets every event continue upstream, key-unit or not.
GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && gst_video_event_is_force_key_unit(event)) {
        (*static_cast<std::function<void()>*>(data))();
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

TrackSender::TrackSender(PeerConnection& publisher, const QString& rtpCaps,
                         std::function<void()> requestKeyframe)
    : pipeline_(GST_ELEMENT(gst_object_ref(publisher.pipeline()))),
      webrtc_(GST_ELEMENT(gst_object_ref(publisher.webrtcbin()))) {
    const gst::GstCapsPtr caps(gst_caps_from_string(rtpCaps.toUtf8().constData()));
    // With caps that do not parse, or no media field, video is false.
    const gchar* media =
        caps ? gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media") : nullptr;
    const bool video = g_strcmp0(media, "video") == 0;
    GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
    // Both failures throw before anything is added to the pipeline or webrtcbin.
    if (!caps || !appsrc) {
        throw RoomError("the media stream cannot be sent (no appsrc or unreadable caps)");
    }
    // ref_sink takes over the floating reference, so appsrc_ keeps the element alive while the bin
    // holds its own reference too.
    appsrc_.reset(GST_ELEMENT(gst_object_ref_sink(appsrc)));
    guint ssrc = 0;
    // ssrc_ stays 0 when the caps carry no ssrc field.
    if (gst_structure_get_uint(gst_caps_get_structure(caps.get(), 0), "ssrc", &ssrc)) {
        ssrc_ = ssrc;
    }
    // A stalled connection drops the oldest packets: what waited longer than this is
    // worth less to the receiver than what comes next.
    g_object_set(appsrc, "caps", caps.get(), "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, "max-time", static_cast<guint64>(300 * GST_MSECOND), "max-bytes",
                 static_cast<guint64>(0), "max-buffers", static_cast<guint64>(0), nullptr);
    // max-bytes and max-buffers are 0, so only the 300 ms max-time bounds the queue. do-timestamp
    // stamps each pushed buffer with the running time.
    gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");

    // A new sink pad for each stream; the transceiver is read from this pad.
    webrtcPad_.reset(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
    if (!webrtcPad_) {
        throw RoomError("webrtcbin gave no pad for the media stream");
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // g_object_get hands over a new reference, which transceiver_ takes. Without a transceiver,
    // the direction, codec and NACK setup is skipped.
    g_object_get(webrtcPad_.get(), "transceiver", &transceiver, nullptr);
    transceiver_.reset(G_OBJECT(transceiver));
    if (transceiver_) {
        g_object_set(transceiver_.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", caps.get(), nullptr);
        // Video offers NACK and RTX: a lost packet is resent within a round trip instead
        // of waiting for a key frame the server hands out sparingly.
        if (video) {
            g_object_set(transceiver_.get(), "do-nack", TRUE, nullptr);
        }
    }

    // The bin gets its own reference, so the one in appsrc_ stays for the destructor.
    gst_bin_add(GST_BIN(pipeline_.get()), GST_ELEMENT(gst_object_ref(appsrc)));
    const gst::GstPadPtr out(gst_element_get_static_pad(appsrc, "src"));
    // A constructor that throws runs no destructor, so the element and pad are given back here
    // before throwing.
    if (gst_pad_link(out.get(), webrtcPad_.get()) != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(pipeline_.get()), appsrc);
        gst_element_release_request_pad(webrtc_.get(), webrtcPad_.get());
        throw RoomError("the media stream cannot be linked to webrtcbin");
    }
    // The probe owns the heap copy of requestKeyframe, and the destroy lambda frees it when the
    // probe goes away.
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &onUpstreamEvent,
                      new std::function<void()>(std::move(requestKeyframe)),
                      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Brings appsrc to the pipeline's current state, so a stream added to a running pipeline
    // starts flowing.
    gst_element_sync_state_with_parent(appsrc);
}

// Going to NULL first stops the appsrc before its pad is unlinked and it leaves the bin.
TrackSender::~TrackSender() {
    gst_element_set_state(appsrc_.get(), GST_STATE_NULL);
    const gst::GstPadPtr out(gst_element_get_static_pad(appsrc_.get(), "src"));
    gst_pad_unlink(out.get(), webrtcPad_.get());
    gst_bin_remove(GST_BIN(pipeline_.get()), appsrc_.get());
    gst_element_release_request_pad(webrtc_.get(), webrtcPad_.get());
}

// Only the transceiver becomes inactive; the appsrc stays linked, and sending() now reports false.
void TrackSender::stopSending() {
    sending_ = false;
    if (transceiver_) {
        g_object_set(transceiver_.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
                     nullptr);
    }
}

}  // namespace quorva::livekit::detail
