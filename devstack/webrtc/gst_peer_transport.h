#pragma once

#include "../rtc/peer_transport.h"
#include "gst_handles.h"
#include "main_thread_gate.h"

#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace quorva::devstack {

using gst::GBytesPtr;
using gst::GCharPtr;
using gst::GObjectPtr;
using gst::GObjectUnref;
using gst::GstBusPtr;
using gst::GstElementPtr;
using gst::GstPromisePtr;
using gst::GstStructurePtr;
using gst::MainThreadGate;
using gst::SdpMessagePtr;
using gst::SessionDescriptionFree;
using gst::SessionDescriptionPtr;

struct WebRtcSettings {
    /// The only local addresses ICE uses (libnice ignores loopback unless told).
    QStringList iceAddresses{QStringLiteral("127.0.0.1")};
};

/// A PeerTransport on GStreamer's webrtcbin (bundle-policy max-bundle), one pipeline
/// per PeerConnection. GStreamer calls back on its own threads; every callback hops to
/// this object's thread through a MainThreadGate, so signals are emitted there only.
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

    /// Creates transports for RtcService.
    static PeerTransportFactory factory(WebRtcSettings settings);

private:
    struct OutgoingChannel {
        GObjectPtr channel;
        bool open = false;
        std::deque<QByteArray> pending;
    };
    struct CallbackContext;

    static void connectSignal(gpointer instance, const char* name, GCallback callback,
                              const CallbackContext& context);
    CallbackContext context(std::optional<DataChannelKind> kind = std::nullopt,
                            quint32 id = 0) const;
    GstPromise* newPromise(void (*onReply)(GstPromise*, gpointer), quint32 id = 0) const;
    void createDataChannels();
    void setLocalDescription(SessionDescriptionPtr description);
    void flush(DataChannelKind kind);
    void fail(const QString& reason);

    static void onIceCandidate(GstElement* webrtc, guint mLineIndex, gchar* candidate,
                               CallbackContext* context);
    static void onConnectionState(GObject* webrtc, GParamSpec* property, CallbackContext* context);
    static void onDataChannel(GstElement* webrtc, GObject* channel, CallbackContext* context);
    static void onMessageData(GObject* channel, GBytes* data, CallbackContext* context);
    static void onChannelOpen(GObject* channel, CallbackContext* context);
    static void onOfferCreated(GstPromise* promise, gpointer data);
    static void onRemoteOfferSet(GstPromise* promise, gpointer data);
    static void onAnswerCreated(GstPromise* promise, gpointer data);
    static void onRemoteAnswerSet(GstPromise* promise, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    PeerRole role_;
    std::shared_ptr<MainThreadGate> gate_;
    GstElementPtr pipeline_;
    GstElement* webrtc_ = nullptr;  // owned by pipeline_
    std::vector<QString> localMids_;
    quint32 offerId_ = 0;
    bool failed_ = false;
    std::array<OutgoingChannel, 2> outgoing_;
    std::vector<GObjectPtr> incoming_;
};

}  // namespace quorva::devstack
