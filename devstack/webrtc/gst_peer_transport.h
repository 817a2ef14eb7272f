// The PeerConnections of the program: PeerTransport on GStreamer's webrtcbin.
#pragma once

#include "gst_handles.h"
#include "main_thread_gate.h"
#include "rtc/ice_liveness.h"
#include "rtc/peer_transport.h"
#include "webrtc/gst_media_feed.h"
#include "webrtc/sctp_input_gate.h"
#include "webrtc_bin.h"

#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorva::devstack {

struct WebRtcSettings {
    /// The only local addresses ICE uses (libnice ignores loopback unless told).
    QStringList iceAddresses{QStringLiteral("127.0.0.1")};
    /// Behave as LiveKit's server with `rtc.use_ice_lite`: `a=ice-lite` in every
    /// description, no connectivity checks of its own once connected, and a connected
    /// transport that receives nothing for 15 s reported silent().
    bool iceLite = false;
    /// Full ICE for a client that asks for it (`disable_ice_lite`), as LiveKit 1.7.1 and
    /// later give it.
    bool honourDisableIceLite = true;
};

/// A PeerTransport on GStreamer's webrtcbin (bundle-policy max-bundle), one pipeline
/// per PeerConnection. GStreamer calls back on its own threads; every callback hops to
/// this object's thread through a gst::MainThreadGate, so signals are emitted there only.
/// Requires gst_init() before construction.
class GstPeerTransport : public PeerTransport {
    Q_OBJECT
public:
    GstPeerTransport(PeerRole role, const WebRtcSettings& settings);
    ~GstPeerTransport() override;

    void createOffer() override;
    void applyAnswer(const QString& sdp) override;
    void applyOffer(const QString& sdp, quint32 id) override;
    void addRemoteCandidate(const IceCandidate& candidate) override;
    void sendData(DataChannelKind kind, const QByteArray& message) override;
    std::shared_ptr<MediaFeed> mediaFeed(const QString& mid, MediaKind kind) override;
    void addForwardedTrack(const ForwardedTrack& track) override;
    void removeForwardedTrack(const QString& trackSid) override;
    std::map<std::string, std::string> forwardedTrackMids() const override;
    void restartIce() override;
    qint64 unsentDataBytes() const override;
    void setUnsentDataLowMark(qint64 bytes) override;
    void pauseDataReading(bool paused) override;
    void disableIceLite() override;

    /// Creates transports for RtcService.
    static PeerTransportFactory factory(WebRtcSettings settings);

    /// How often a publisher hears which of its packets arrived when.
    static constexpr std::chrono::milliseconds transportFeedbackInterval{100};

private:
    struct OutgoingChannel {
        gst::GObjectPtr channel;
        bool open = false;
        std::deque<QByteArray> pending;
        qint64 pendingBytes = 0;
    };
    struct CallbackContext;
    /// A subscriber section that sends another participant's track.
    struct SentTrack {
        QString trackSid;
        /// "<participant sid>|<track sid>": the SDKs read both sids from it.
        QString streamId;
        std::shared_ptr<GstMediaFeed> feed;
        gst::GstElementPtr appsrc;
        gst::GstElementPtr payloader;
        gst::GstObjectPtr sinkPad;
        gst::GObjectPtr transceiver;
        /// The payloader's SSRC, announced in the offer.
        guint32 ssrc = 0;
        /// False once removed: the section stays, inactive.
        bool active = true;
    };

    static void connectSignal(gpointer instance, const char* name, GCallback callback,
                              const CallbackContext& context);
    CallbackContext context(std::optional<DataChannelKind> kind = std::nullopt,
                            quint32 id = 0) const;
    GstPromise* newPromise(void (*onReply)(GstPromise*, gpointer), quint32 id = 0) const;
    void createDataChannels();
    /// Makes `description` the local one and runs `announce` once webrtcbin has applied
    /// it. Sent earlier, the peer could answer or send media for a section webrtcbin does
    /// not know yet, and packets with nowhere to go stop the whole transport.
    void setLocalDescription(gst::SessionDescriptionPtr description,
                             std::function<void()> announce);
    void flush(DataChannelKind kind);
    void fail(const QString& reason);

    // Media (gst_peer_transport_media.cpp).
    std::shared_ptr<GstMediaFeed> feedFor(const QString& mid, MediaKind kind);
    /// Publisher, before answering: received sections accept VP8 or Opus only.
    void preferForwardedCodecs();
    /// Publisher, before the answer becomes the local description: a section whose offer
    /// numbers its packets transport-wide (`a=extmap` with that extension) keeps the
    /// extension in the answer, which is what makes webrtcbin's RTP session read the
    /// numbers and send feedback (webrtcbin answers the feedback type, not the
    /// extension); a section without it gets no `transport-cc` feedback type.
    void answerTransportCc(GstSDPMessage* answer);
    /// Publisher, once an answer with `sections` m-lines is applied: the RTP sessions
    /// that receive the client's media send transport-wide feedback (for packets with
    /// the extension the answer accepted) every transportFeedbackInterval, as
    /// livekit-server does. GStreamer's default ties it to the RTCP interval, seconds
    /// apart: too slow for a sender's estimate of the path.
    void paceTransportFeedback(guint sections);
    /// Subscriber, before the offer becomes the local description: the stream and
    /// track ids of each sent section as the SDKs read them.
    void labelSentTracks(GstSDPMessage* offer);
    void stopMedia();

    // ICE restarts (gst_peer_transport_ice.cpp). webrtcbin keeps the first credentials
    // for good; a restart puts new ones into the description before it is applied, and
    // libnice takes them from there.
    /// Before a local description is set: new credentials when a restart is due (the
    /// subscriber was asked for one, or the publisher's peer restarted with its offer).
    void restartIceIn(GstSDPMessage* description);
    /// Publisher, on a remote offer: whether its credentials differ from the last ones.
    bool remoteRestartsIce(const GstSDPMessage* offer);
    /// After a restarted description is applied: the candidates gathered so far once more,
    /// for the peer's new ICE generation.
    void announceCandidatesAgain();

    // ICE-lite (gst_peer_transport_ice.cpp).
    /// `sdp` as sent to the client: with `a=ice-lite` when this transport announces it.
    QString describedToClient(QString sdp) const;
    /// When the ICE sockets last received a datagram, as the kernel stamped it.
    std::optional<TimePoint> lastReceipt() const;
    /// Connected: starts judging liveness, if this server does.
    void watchLiveness();
    void checkLiveness();
    static void onPadAdded(GstElement* webrtc, GstPad* pad, CallbackContext* context);
    /// On a streaming thread: links a received section's pad to its feed.
    void linkReceivedPad(GstPad* pad);

    static void onIceCandidate(GstElement* webrtc, guint mLineIndex, gchar* candidate,
                               CallbackContext* context);
    static void onConnectionState(GObject* webrtc, GParamSpec* property, CallbackContext* context);
    static void onDataChannel(GstElement* webrtc, GObject* channel, CallbackContext* context);
    static void onMessageData(GObject* channel, GBytes* data, CallbackContext* context);
    static void onChannelOpen(GObject* channel, CallbackContext* context);
    static void onBufferedAmountLow(GObject* channel, CallbackContext* context);
    /// Each channel reports when it is down to half the low mark: when the last one
    /// does, the whole is at most the low mark.
    void applyLowMark(GObject* channel) const;
    /// A created offer (subscriber) or answer (publisher): adjusted, made the local
    /// description, and sent once applied.
    static void onDescriptionCreated(GstPromise* promise, gpointer data);
    void useCreatedDescription(const GstWebRTCSessionDescription* created, const QString& error,
                               quint32 id);
    static void onRemoteOfferSet(GstPromise* promise, gpointer data);
    static void onRemoteAnswerSet(GstPromise* promise, gpointer data);
    static void onLocalDescriptionSet(GstPromise* promise, gpointer data);

    PeerRole role_;
    std::shared_ptr<gst::MainThreadGate> gate_;
    std::unique_ptr<gst::WebRtcBin> bin_;
    GstElement* webrtc_ = nullptr;  // owned by bin_, null when it could not be made
    std::vector<QString> localMids_;
    // Every local candidate so far, as (m-line index, candidate).
    std::vector<std::pair<guint, QString>> localCandidates_;
    QString remoteUfrag_;
    bool iceRestartDue_ = false;
    /// Announces `a=ice-lite` (the server runs as ICE-lite and the client did not opt out).
    bool iceLite_ = false;
    /// Reports silent() after 15 s without receipt (the server runs as ICE-lite).
    bool judgesLiveness_ = false;
    bool honourDisableIceLite_ = true;
    IceLiveness liveness_;
    QTimer livenessTimer_;
    // What to send once each local description in flight is applied, in the order
    // they were set (webrtcbin applies them in that order).
    std::deque<std::function<void()>> announcements_;
    quint32 offerId_ = 0;
    bool failed_ = false;
    std::array<OutgoingChannel, 2> outgoing_;
    qint64 unsentLowMark_ = 0;
    /// Publisher: holds the client's data while the room pauses its reading.
    std::shared_ptr<SctpInputGate> inputGate_ = std::make_shared<SctpInputGate>();
    std::vector<gst::GObjectPtr> incoming_;

    // Publisher: the feeds of received sections, by mid; pad-added reads them on a
    // streaming thread.
    std::mutex feedsMutex_;
    std::map<QString, std::shared_ptr<GstMediaFeed>> feeds_;
    // Subscriber: the sections sending others' tracks, in the order their transceivers
    // were made (also the inactive ones).
    std::vector<std::unique_ptr<SentTrack>> sentTracks_;
    std::map<std::string, std::string> sentMids_;
};

}  // namespace quorva::devstack
