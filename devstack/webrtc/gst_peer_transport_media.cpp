// The media half of GstPeerTransport: received sections become feeds, and subscriber
// PeerConnections send others' feeds in sections of their own.
#include "webrtc/gst_peer_transport.h"

#include <QLoggingCategory>

#include <gst/video/video-event.h>

#include <algorithm>

namespace quorva::devstack {

using gst::GCharPtr;
using gst::GObjectPtr;
using gst::GstElementPtr;
using gst::SessionDescriptionPtr;

Q_DECLARE_LOGGING_CATEGORY(lcWebRtc)

namespace {

// The extension URI that the offer's `extmap` lines are matched against, by substring.
constexpr const char* transportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// Reads the "media" field of the first caps structure; null, empty or other caps give nullopt, and
// linkReceivedPad then discards the pad.
std::optional<MediaKind> kindOfCaps(GstCaps* caps) {
    const GstStructure* structure =
        caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    if (g_strcmp0(media, "video") == 0) {
        return MediaKind::video;
    }
    if (g_strcmp0(media, "audio") == 0) {
        return MediaKind::audio;
    }
    return std::nullopt;
}

// GstSDPMessage hands out its media read-only; changing one in place is how the SDP
// library itself edits them.
GstSDPMedia* mutableMedia(GstSDPMessage* message, guint index) {
    return const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message, index));
}

}  // namespace

// Locked because linkReceivedPad calls this on a streaming thread while mediaFeed calls it on the
// object's thread. operator[] creates a null entry for a new mid; a mid whose kind changed gets a
// fresh feed, and holders of the old one keep it.
std::shared_ptr<GstMediaFeed> GstPeerTransport::feedFor(const QString& mid, MediaKind kind) {
    std::lock_guard lock(feedsMutex_);
    auto& feed = feeds_[mid];
    if (!feed || feed->kind() != kind) {
        feed = std::make_shared<GstMediaFeed>(kind);
    }
    return feed;
}

// Only a publisher with a webrtcbin hands out feeds; an empty mid gets null. A feed asked for
// before its pad arrives is the same one linkReceivedPad attaches later.
std::shared_ptr<MediaFeed> GstPeerTransport::mediaFeed(const QString& mid, MediaKind kind) {
    if (!webrtc_ || role_ != PeerRole::publisher || mid.isEmpty()) {
        return nullptr;
    }
    return feedFor(mid, kind);
}

void GstPeerTransport::linkReceivedPad(GstPad* pad) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // g_object_get returns a reference, released by the wrapper below.
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    const GObjectPtr ownedTransceiver(transceiver ? G_OBJECT(transceiver) : nullptr);
    gchar* rawMid = nullptr;
    if (transceiver) {
        g_object_get(transceiver, "mid", &rawMid, nullptr);
    }
    const GCharPtr mid(rawMid);
    // The pad may have no negotiated caps yet; querying gives what it can carry instead.
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) {
        caps.reset(gst_pad_query_caps(pad, nullptr));
    }
    const auto kind = kindOfCaps(caps.get());
    // The pad is discarded when it has no mid, its kind is neither audio nor video, or the feed
    // refuses the source.
    if (!mid || !kind ||
        !feedFor(QString::fromUtf8(mid.get()), *kind)->attachSource(bin_->pipeline(), pad)) {
        bin_->discardPad(pad);
    }
}

// Matches each transceiver to its offered section by m-line index and restricts it to one codec.
void GstPeerTransport::preferForwardedCodecs() {
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    const SessionDescriptionPtr offer(remote);
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
    if (!offer || !transceivers) {
        if (transceivers) {
            g_array_unref(transceivers);
        }
        return;
    }
    for (guint i = 0; i < transceivers->len; ++i) {
        auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
        guint mline = G_MAXUINT;
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        // A transceiver with no m-line index keeps G_MAXUINT and, like any index past the offer's
        // sections, is skipped.
        if (mline >= gst_sdp_message_medias_len(offer->sdp)) {
            continue;
        }
        const gchar* media = gst_sdp_media_get_media(gst_sdp_message_get_media(offer->sdp, mline));
        CapsPtr caps;
        if (g_strcmp0(media, "video") == 0) {
            caps.reset(gst_caps_from_string(
                "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000"));
        } else if (g_strcmp0(media, "audio") == 0) {
            caps.reset(gst_caps_from_string(
                "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000"));
        }
        // Sections other than audio and video keep webrtcbin's default preferences.
        if (caps) {
            g_object_set(transceiver, "codec-preferences", caps.get(), nullptr);
        }
    }
    g_array_unref(transceivers);
}

// Answer section i is compared with offer section i.
void GstPeerTransport::answerTransportCc(GstSDPMessage* answer) {
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    const SessionDescriptionPtr offer(remote);
    for (guint i = 0; i < gst_sdp_message_medias_len(answer); ++i) {
        const GstSDPMedia* offered = offer && i < gst_sdp_message_medias_len(offer->sdp)
                                         ? gst_sdp_message_get_media(offer->sdp, i)
                                         : nullptr;
        const gchar* extension = nullptr;
        for (guint a = 0; offered && a < gst_sdp_media_attributes_len(offered); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(offered, a);
            // When several `extmap` lines carry the URI, the last one is used.
            if (g_strcmp0(attribute->key, "extmap") == 0 && attribute->value &&
                QByteArray(attribute->value).contains(transportCcUri)) {
                extension = attribute->value;
            }
        }
        GstSDPMedia* media = mutableMedia(answer, i);
        bool answered = false;
        // Walks backwards, so removing attribute a leaves the indices still to visit unchanged.
        for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            const QByteArray value(attribute->value ? attribute->value : "");
            if (g_strcmp0(attribute->key, "extmap") == 0 && value.contains(transportCcUri)) {
                answered = true;
            } else if (!extension && g_strcmp0(attribute->key, "rtcp-fb") == 0 &&
                       value.contains("transport-cc")) {
                gst_sdp_media_remove_attribute(media, a);
            }
        }
        // A rejected section (port 0) gets no extension; the offer's value is copied whole, so the
        // answer keeps the offer's extension id.
        if (extension && !answered && gst_sdp_media_get_port(media) != 0) {
            gst_sdp_media_add_attribute(media, "extmap", extension);
        }
    }
}

void GstPeerTransport::paceTransportFeedback(guint sections) {
    // gst_bin_get_by_name returns a reference, released by the wrapper.
    const GstElementPtr rtpbin(gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin"));
    if (!rtpbin) {
        return;
    }
    // 100 ms becomes 100000000 ns, the unit of "twcc-feedback-interval".
    const auto intervalNs = static_cast<guint64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(transportFeedbackInterval).count());
    // Bundled sections share the session of the bundle's first section; unbundled ones
    // each have their own, numbered by m-line. Sections without RTP have none.
    for (guint id = 0; id < sections; ++id) {
        GObject* session = nullptr;
        // Asks for sessions 0 to sections-1; ids without a session return null and are skipped.
        g_signal_emit_by_name(rtpbin.get(), "get-internal-session", id, &session);
        if (session) {
            const GObjectPtr owned(session);
            g_object_set(session, "twcc-feedback-interval", intervalNs, nullptr);
        }
    }
}

void GstPeerTransport::addForwardedTrack(const ForwardedTrack& track) {
    // Only GstMediaFeed can be forwarded; any other feed, a publisher or a missing webrtcbin makes
    // this a no-op.
    auto feed = std::dynamic_pointer_cast<GstMediaFeed>(track.feed);
    if (!webrtc_ || role_ != PeerRole::subscriber || !feed) {
        return;
    }
    GstElementPtr appsrc(gst_element_factory_make("appsrc", nullptr));
    GstElementPtr payloader(GstMediaFeed::makePayloader(feed->kind()));
    if (!appsrc || !payloader) {
        qCWarning(lcWebRtc) << "GStreamer's RTP or app elements are missing";
        return;
    }
    // Sinks the floating references, so the smart pointers own real ones alongside the pipeline's
    // own.
    gst_object_ref_sink(appsrc.get());
    gst_object_ref_sink(payloader.get());
    // max-bytes is 8 << 20 = 8388608 bytes queued in the appsrc.
    g_object_set(appsrc.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-bytes", guint64{8} << 20, nullptr);
    // A subscriber that falls behind loses old frames, never the publisher's pace.
    gst_util_set_object_arg(G_OBJECT(appsrc.get()), "leaky-type", "downstream");
    gst_bin_add_many(GST_BIN(bin_->pipeline()), appsrc.get(), payloader.get(), nullptr);
    gst_element_link(appsrc.get(), payloader.get());

    auto sent = std::make_unique<SentTrack>();
    sent->trackSid = track.trackSid;
    sent->streamId = track.participantSid + u'|' + track.trackSid;
    sent->feed = feed;
    // A random SSRC from 1 up to G_MAXINT32 - 1, so it is never zero; labelSentTracks announces
    // it.
    sent->ssrc = g_random_int_range(1, G_MAXINT32);
    g_object_set(payloader.get(), "ssrc", sent->ssrc, nullptr);
    GstPad* sinkPad = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (!sinkPad) {
        qCWarning(lcWebRtc) << "webrtcbin gave no pad for" << track.trackSid;
        return;
    }
    sent->sinkPad.reset(GST_OBJECT(sinkPad));
    // The pad's msid carries the "<participant sid>|<track sid>" stream id.
    g_object_set(sinkPad, "msid", sent->streamId.toUtf8().constData(), nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
    sent->transceiver.reset(G_OBJECT(transceiver));
    if (transceiver) {
        const CapsPtr caps(GstMediaFeed::subscriberCaps(feed->kind()));
        // The transceiver only sends and offers the codec the feed produces for subscribers.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", caps.get(), nullptr);
    }
    GstPad* payloaderPad = gst_element_get_static_pad(payloader.get(), "src");
    gst_pad_link(payloaderPad, sinkPad);
    gst_object_unref(payloaderPad);

    GstPad* sourcePad = gst_element_get_static_pad(appsrc.get(), "src");
    // Upstream force-key-unit events that reach the appsrc become key-frame requests on the feed.
    // The probe holds a heap-allocated weak_ptr, so it does not keep the feed alive, and the
    // destroy callback deletes it when the probe goes.
    gst_pad_add_probe(
        sourcePad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
                if (auto feed = static_cast<std::weak_ptr<GstMediaFeed>*>(data)->lock()) {
                    feed->requestKeyFrame();
                }
            }
            return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<GstMediaFeed>(feed),
        [](gpointer data) { delete static_cast<std::weak_ptr<GstMediaFeed>*>(data); });
    gst_object_unref(sourcePad);

    // The payloader starts before the appsrc so it is running when buffers arrive.
    gst_element_sync_state_with_parent(payloader.get());
    gst_element_sync_state_with_parent(appsrc.get());
    sent->appsrc = std::move(appsrc);
    sent->payloader = std::move(payloader);
    // The feed gets the sink last, once the elements are linked and running.
    feed->addSink(sent->appsrc.get());
    sentTracks_.push_back(std::move(sent));
}

void GstPeerTransport::removeForwardedTrack(const QString& trackSid) {
    // Only active entries match: removed ones stay in the vector, so a track sid can be added and
    // removed again.
    const auto it = std::find_if(sentTracks_.begin(), sentTracks_.end(), [&](const auto& sent) {
        return sent->active && sent->trackSid == trackSid;
    });
    if (it == sentTracks_.end()) {
        return;
    }
    SentTrack& sent = **it;
    sent.feed->removeSink(sent.appsrc.get());
    if (sent.transceiver) {
        g_object_set(sent.transceiver.get(), "direction",
                     GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
    }
    // Until webrtcbin connects the section's sink pad (once an answer accepted it while
    // the transceiver still sends), it holds the appsrc's streaming thread there.
    // Stopping the elements then would wait for that thread for good: the answer may
    // not have come, and the direction set above keeps the pad from being connected.
    // Such elements stay, idle, until the transport closes.
    const gst::GstPadPtr target(gst_ghost_pad_get_target(GST_GHOST_PAD(sent.sinkPad.get())));
    // A ghost pad with a target is connected, so its elements can stop without blocking.
    if (target) {
        for (GstElement* element : {sent.appsrc.get(), sent.payloader.get()}) {
            gst_element_set_state(element, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(bin_->pipeline()), element);
        }
        sent.appsrc.reset();
        sent.payloader.reset();
        sent.feed.reset();
    } else {
        qCDebug(lcWebRtc) << "the section of" << trackSid << "was never connected; it stays idle";
    }
    // The section stays, inactive; webrtcbin keeps its pad and transceiver.
    for (auto mid = sentMids_.begin(); mid != sentMids_.end();) {
        // Drops every mid that maps to this track.
        mid = mid->second == trackSid.toStdString() ? sentMids_.erase(mid) : std::next(mid);
    }
    sent.active = false;
}

std::map<std::string, std::string> GstPeerTransport::forwardedTrackMids() const {
    return sentMids_;
}

// Rebuilds sentMids_ from scratch for each offer.
void GstPeerTransport::labelSentTracks(GstSDPMessage* offer) {
    sentMids_.clear();
    // A negotiated transceiver knows its mid; webrtcbin adds the sections of new ones
    // after the others, in the order the transceivers were made.
    std::vector<SentTrack*> unnamed;
    std::map<std::string, SentTrack*> byMid;
    for (const auto& sent : sentTracks_) {
        gchar* rawMid = nullptr;
        g_object_get(sent->transceiver.get(), "mid", &rawMid, nullptr);
        const GCharPtr mid(rawMid);
        if (mid) {
            byMid[mid.get()] = sent.get();
        } else {
            unnamed.push_back(sent.get());
        }
    }
    std::size_t nextUnnamed = 0;
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        GstSDPMedia* media = mutableMedia(offer, i);
        const gchar* kind = gst_sdp_media_get_media(media);
        if (g_strcmp0(kind, "video") != 0 && g_strcmp0(kind, "audio") != 0) {
            continue;
        }
        const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
        SentTrack* sent = nullptr;
        // A section whose mid no transceiver knows takes the next mid-less track, following
        // webrtcbin's creation order.
        if (const auto known = byMid.find(mid ? mid : ""); known != byMid.end()) {
            sent = known->second;
        } else if (nextUnnamed < unnamed.size()) {
            sent = unnamed[nextUnnamed++];
        }
        // Inactive tracks still use up their slot, so later sections stay matched to the right
        // tracks.
        if (!sent || !sent->active) {
            continue;
        }
        // "<stream> <track>" with the track sid as the track id, on the section and on
        // its SSRC (receivers demultiplex bundled sections by it).
        const QByteArray msid = (sent->streamId + u' ' + sent->trackSid).toUtf8();
        bool ssrcAnnounced = false;
        // Removes existing `msid` lines and `ssrc` lines carrying an msid. Other `ssrc` lines,
        // such as a cname, stay and mark the SSRC as announced.
        for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (g_strcmp0(attribute->key, "msid") == 0) {
                gst_sdp_media_remove_attribute(media, a);
            } else if (g_strcmp0(attribute->key, "ssrc") == 0) {
                ssrcAnnounced = true;
                const QByteArray value(attribute->value);
                const qsizetype at = value.indexOf(" msid:");
                if (at >= 0) {
                    gst_sdp_media_remove_attribute(media, a);
                }
            }
        }
        gst_sdp_media_add_attribute(media, "msid", msid.constData());
        const QByteArray ssrc = QByteArray::number(sent->ssrc);
        // If webrtcbin announced no SSRC, a cname line introduces it before the msid line.
        if (!ssrcAnnounced) {
            gst_sdp_media_add_attribute(media, "ssrc",
                                        (ssrc + " cname:quorva-devstack").constData());
        }
        gst_sdp_media_add_attribute(media, "ssrc", (ssrc + " msid:" + msid).constData());
        // Sections without a mid are not listed in forwardedTrackMids.
        if (mid) {
            sentMids_[mid] = sent->trackSid.toStdString();
        }
    }
}

// Releases received feeds under the lock and unhooks active sent tracks from their feeds; inactive
// ones already removed their sinks.
void GstPeerTransport::stopMedia() {
    {
        std::lock_guard lock(feedsMutex_);
        for (auto& [mid, feed] : feeds_) {
            feed->detachSource();
        }
        feeds_.clear();
    }
    for (const auto& sent : sentTracks_) {
        if (sent->active) {
            sent->feed->removeSink(sent->appsrc.get());
        }
    }
    // Clearing drops the references to the sent tracks' elements, pads and transceivers.
    sentTracks_.clear();
}

}  // namespace quorva::devstack
