// One WebRTC PeerConnection on GStreamer's webrtcbin: offer/answer, trickle ICE and the
// "_reliable"/"_lossy" data channels.
#pragma once

#include "gst_handles.h"
#include "ice_candidate.h"
#include "main_thread_gate.h"
#include "webrtc_bin.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

namespace quorva::livekit::detail {

using gst::GBytesPtr;
using gst::GCharPtr;
using gst::GErrorPtr;
using gst::GObjectPtr;
using gst::GstBusPtr;
using gst::GstElementPtr;
using gst::GstObjectPtr;
using gst::GstPromisePtr;
using gst::GstStructurePtr;
using gst::MainThreadGate;
using gst::SdpMessagePtr;
using gst::SessionDescriptionPtr;

enum class PeerRole { publisher, subscriber };
enum class DataChannelKind { reliable = 0, lossy = 1 };

using PeerSettings = gst::WebRtcBinSettings;

/// A PeerConnection in its own pipeline. The publisher offers and creates the data
/// channels; the subscriber answers and adopts the channels its remote side opens.
///
/// Thread: construct, call and destroy on one Qt thread. GStreamer runs its callbacks on
/// its own threads; each one is handed to this object's thread through a MainThreadGate,
/// so every signal is emitted on the owner's thread. Nothing is emitted after destruction
/// has begun. Initialises GStreamer if the program has not.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    /// Throws std::runtime_error when webrtcbin cannot be created or started.
    PeerConnection(PeerRole role, const PeerSettings& settings, QObject* parent = nullptr);
    ~PeerConnection() override;

    PeerRole role() const { return role_; }

    /// Creates "_reliable" (ordered) and "_lossy" (unordered, no retransmits). Call before
    /// the first createOffer so the offer carries the data section.
    void createDataChannels();
    /// Emits localOffer once the offer is the local description.
    void createOffer();
    void applyAnswer(const QString& sdp);
    /// Sets the remote offer and emits localAnswer once the answer is the local description.
    void applyOffer(const QString& sdp);
    /// Candidates that arrive before the remote description are kept until it is set.
    void addRemoteCandidate(const IceCandidateInit& candidate);

    bool isOpen(DataChannelKind kind) const;
    /// The connection failed or closed (see failed()).
    bool hasFailed() const { return failed_; }
    /// The SDP of the current local and remote descriptions; empty when there is none.
    QString currentLocalDescription() const;
    QString currentRemoteDescription() const;
    /// The SCTP stream id of the channel; negative when it has none yet.
    int channelId(DataChannelKind kind) const;
    /// Queues one message; false when the channel is not open or refuses it.
    bool send(DataChannelKind kind, const QByteArray& message);
    /// Bytes queued on the channel and not yet handed to the network.
    quint64 bufferedAmount(DataChannelKind kind) const;
    /// bufferedAmountLow is emitted when the queued bytes fall to this level.
    void setBufferedAmountLowThreshold(DataChannelKind kind, quint64 bytes);

    /// The pipeline and its webrtcbin, for the media senders that join them.
    GstElement* pipeline() const { return bin_->pipeline(); }
    GstElement* webrtcbin() const { return webrtc_; }

signals:
    void localOffer(const QString& sdp);
    void localAnswer(const QString& sdp);
    void localCandidate(const quorva::livekit::detail::IceCandidateInit& candidate);
    /// ICE and DTLS are up.
    void connected();
    /// The connection failed or closed; the object stays usable only for destruction.
    void failed(const QString& reason);
    void channelOpened(quorva::livekit::detail::DataChannelKind kind);
    void messageReceived(quorva::livekit::detail::DataChannelKind kind, const QByteArray& message);
    void bufferedAmountLow(quorva::livekit::detail::DataChannelKind kind);

private:
    struct Channel {
        GObjectPtr channel;
        bool open = false;
        quint64 lowThreshold = 0;
    };
    struct CallbackContext {
        std::shared_ptr<MainThreadGate> gate;
        PeerConnection* owner;
        DataChannelKind kind;
    };

    void connectSignal(gpointer instance, const char* name, GCallback callback,
                       DataChannelKind kind = DataChannelKind::reliable,
                       GConnectFlags flags = GConnectFlags{});
    GstPromise* newPromise(GstPromiseChangeFunc onReply);
    void adoptChannel(GObjectPtr channel, DataChannelKind kind);
    void setLocalDescription(SessionDescriptionPtr description, bool isOffer);
    void setRemoteDescription(const QString& sdp, GstWebRTCSDPType type);
    void remoteDescriptionSet();
    void fail(const QString& reason);

    static void onNegotiationNeeded(GstElement* webrtc, CallbackContext* context);
    static void onIceCandidate(GstElement* webrtc, guint mLineIndex, gchar* candidate,
                               CallbackContext* context);
    static void onConnectionState(GObject* webrtc, GParamSpec* property, CallbackContext* context);
    static void onDataChannel(GstElement* webrtc, GObject* channel, CallbackContext* context);
    static void onPadAdded(GstElement* webrtc, GstPad* pad, CallbackContext* context);
    static void onChannelOpen(GObject* channel, CallbackContext* context);
    static void onChannelClose(GObject* channel, CallbackContext* context);
    static void onMessageData(GObject* channel, GBytes* data, CallbackContext* context);
    static void onBufferedAmountLow(GObject* channel, CallbackContext* context);
    static void onOfferCreated(GstPromise* promise, gpointer data);
    static void onAnswerCreated(GstPromise* promise, gpointer data);
    static void onRemoteDescriptionSet(GstPromise* promise, gpointer data);

    PeerRole role_;
    std::shared_ptr<MainThreadGate> gate_;
    std::unique_ptr<gst::WebRtcBin> bin_;
    GstElement* webrtc_ = nullptr;  // owned by bin_
    std::vector<QString> localMids_;
    bool remoteDescriptionSet_ = false;
    bool failed_ = false;
    bool connected_ = false;
    std::vector<IceCandidateInit> pendingCandidates_;
    std::array<Channel, 2> channels_;
};

}  // namespace quorva::livekit::detail
