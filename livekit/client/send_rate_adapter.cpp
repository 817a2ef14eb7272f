#include "send_rate_adapter.h"

#include "rtp_stream.h"

namespace quorva::livekit::detail {

namespace {

using std::chrono::milliseconds;

using StructurePtr = gst::GstStructurePtr;

std::chrono::milliseconds steadyNow() {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

/// The statistics of the remote source whose last receiver report is about `ssrc`:
/// RTP sessions keep a report block with the source that sent it. Null when none has
/// reported (yet).
StructurePtr reportAbout(GstElement* rtpbin, quint32 ssrc) {
    // Bundled sections share one session; its id is the bundle's first section.
    for (guint id = 0; id < 8; ++id) {
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
        if (!session) {
            continue;
        }
        const gst::GObjectPtr owned(session);
        GValueArray* sources = nullptr;
        g_object_get(session, "sources", &sources, nullptr);
        if (!sources) {
            continue;
        }
        StructurePtr found;
        // GValueArray is what RTPSession hands out (deprecated in GLib, not here).
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        for (guint i = 0; i < sources->n_values && !found; ++i) {
            GObject* source = G_OBJECT(g_value_get_object(g_value_array_get_nth(sources, i)));
            GstStructure* raw = nullptr;
            g_object_get(source, "stats", &raw, nullptr);
            StructurePtr stats(raw);
            gboolean internal = TRUE;
            gboolean haveReport = FALSE;
            guint about = 0;
            if (stats) {
                gst_structure_get_boolean(stats.get(), "internal", &internal);
                gst_structure_get_boolean(stats.get(), "have-rb", &haveReport);
                gst_structure_get_uint(stats.get(), "rb-ssrc", &about);
            }
            if (stats && !internal && haveReport && about == ssrc) {
                found = std::move(stats);
            }
        }
        g_value_array_free(sources);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (found) {
            return found;
        }
    }
    return nullptr;
}

/// The transport-wide feedback statistics of the session that sends `ssrc`; null
/// while the receiver has sent none.
StructurePtr transportStats(GstElement* rtpbin) {
    GstElement* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-session", 0U, &session);
    if (!session) {
        return nullptr;
    }
    const gst::GstElementPtr owned(session);
    GstStructure* stats = nullptr;
    g_object_get(session, "twcc-stats", &stats, nullptr);
    return StructurePtr(stats);
}

}  // namespace

SendRateAdapter::SendRateAdapter(GstElement* webrtcbin, quint32 ssrc, media::RtpStream* stream,
                                 milliseconds interval, Clock clock, QObject* parent)
    : QObject(parent),
      rtpbin_(webrtcbin ? gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin") : nullptr),
      ssrc_(ssrc),
      stream_(stream),
      clock_(clock ? std::move(clock) : Clock(&steadyNow)),
      // The stream keeps its configured ceiling until the path first says otherwise.
      controller_(media::BitrateController::maxBps) {
    connect(&timer_, &QTimer::timeout, this, &SendRateAdapter::poll);
    if (stream_) {
        stream_->adaptTo(controller_.targetBps());
        level_ = stream_->encoding();
    }
    if (rtpbin_) {
        timer_.start(interval);
    }
}

void SendRateAdapter::poll() {
    if (!rtpbin_) {
        return;
    }
    media::PathFeedback feedback;
    feedback.at = clock_();
    bool fresh = false;
    if (const StructurePtr stats = reportAbout(rtpbin_.get(), ssrc_)) {
        guint seq = 0;
        gint lost = 0;
        guint roundTrip = 0;
        gst_structure_get_uint(stats.get(), "rb-exthighestseq", &seq);
        gst_structure_get_int(stats.get(), "rb-packetslost", &lost);
        gst_structure_get_uint(stats.get(), "rb-round-trip", &roundTrip);
        const media::ReceiverReport report{seq, lost};
        // A report is new when it covers newer packets or measured another round trip.
        if (!lastReport_ || seq != lastReport_->highestSequence ||
            roundTrip != lastReportRoundTrip_) {
            fresh = true;
            // The loss of the interval since the previous report; the first report's
            // own fraction counts what the receiver missed while it was starting.
            if (lastReport_) {
                feedback.lossFraction = media::lossBetween(*lastReport_, report);
            }
            lastReport_ = report;
            lastReportRoundTrip_ = roundTrip;
            if (roundTrip > 0) {
                // 16.16 fixed-point seconds.
                feedback.roundTrip = milliseconds(static_cast<qint64>(roundTrip) * 1000 / 65536);
            }
        }
    }
    if (const StructurePtr stats = transportStats(rtpbin_.get())) {
        guint sent = 0;
        guint received = 0;
        guint receivedBps = 0;
        guint sentBps = 0;
        gdouble lossPercent = 0;
        gint64 gradientNs = GST_CLOCK_STIME_NONE;
        gst_structure_get_uint(stats.get(), "packets-sent", &sent);
        gst_structure_get_uint(stats.get(), "packets-recv", &received);
        gst_structure_get_uint(stats.get(), "bitrate-recv", &receivedBps);
        gst_structure_get_uint(stats.get(), "bitrate-sent", &sentBps);
        gst_structure_get_double(stats.get(), "packet-loss-pct", &lossPercent);
        gst_structure_get_int64(stats.get(), "avg-delta-of-delta", &gradientNs);
        const quint64 marker = (quint64{sent} << 32) | received;
        if (sent > 0 && marker != lastTransportPackets_) {
            lastTransportPackets_ = marker;
            fresh = true;
            feedback.receivedBps = static_cast<int>(receivedBps);
            feedback.sentBps = static_cast<int>(sentBps);
            feedback.transportLossFraction = lossPercent / 100.0;
            if (GST_CLOCK_STIME_IS_VALID(gradientNs)) {
                feedback.delayGradient = std::chrono::microseconds(gradientNs / 1000);
            }
        }
    }
    if (fresh) {
        onFeedback(feedback);
    }
}

void SendRateAdapter::onFeedback(const media::PathFeedback& feedback) {
    ++rounds_;
    if (feedback.receivedBps) {
        ++transportRounds_;
    }
    lastFeedback_ = feedback;
    const int target = controller_.update(feedback);
    emit fed(feedback);
    if (!stream_) {
        return;
    }
    stream_->adaptTo(target);
    const std::optional<media::EncodingLevel>& level = stream_->encoding();
    if (level && level != level_) {
        level_ = level;
        emit adapted(*level);
    }
}

}  // namespace quorva::livekit::detail
