/*
 * Drives a GStreamer webrtcbin as one LiveKit peer connection in the publisher or subscriber role.
 * It creates and adopts the two data channels, applies remote descriptions, creates local offers
 * and answers, trades ICE candidates and reports progress through Qt signals. webrtcbin callbacks
 * run on GStreamer's threads; each copies what it needs and posts the rest through gate_, so
 * channels_, localMids_, pendingCandidates_ and the flags change only on the owner's thread.
 * Remote candidates wait until a remote description is set, and a subscriber answers each remote
 * offer as soon as it is set. fail() latches once, and after that remote descriptions and
 * candidates are ignored.
 */
#include "peer_connection.h"

#include <stdexcept>
#include <utility>

namespace quorva::livekit::detail {

namespace {

// The labels are used both ways: createDataChannels names our channels with them, and
// onDataChannel adopts a remote channel only when its label matches one of them.
constexpr const char* reliableLabel = "_reliable";
constexpr const char* lossyLabel = "_lossy";

/// The description a create-offer/create-answer promise replied with, or null.
SessionDescriptionPtr takeDescription(GstPromise* promise, const char* field, QString& error) {
    const GstStructure* reply = gst::promiseReply(promise, error);
    if (!reply) {
        if (error.isEmpty()) {
            error = QStringLiteral("webrtcbin replied without a description");
        }
        return nullptr;
    }
    GstWebRTCSessionDescription* raw = nullptr;
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    if (!raw) {
        error = QStringLiteral("webrtcbin replied without a description");
    }
    return SessionDescriptionPtr(raw);
}

}  // namespace

// The error callback may run on a GStreamer thread, so it only posts to the gate. Because the
// destructor closes the gate first, a late error never reaches a destroyed owner.
PeerConnection::PeerConnection(PeerRole role, const PeerSettings& settings, QObject* parent)
    : QObject(parent), role_(role), gate_(std::make_shared<MainThreadGate>(this)) {
    bin_ = std::make_unique<gst::WebRtcBin>(
        settings, [gate = gate_, owner = this](const QString& message, const QString&) {
            gate->post([owner, message] {
                owner->fail(QStringLiteral("GStreamer reported an error: ") + message);
            });
        });
    webrtc_ = bin_->element();

    connectSignal(webrtc_, "on-negotiation-needed",
                  G_CALLBACK(&PeerConnection::onNegotiationNeeded));
    connectSignal(webrtc_, "on-ice-candidate", G_CALLBACK(&PeerConnection::onIceCandidate));
    connectSignal(webrtc_, "notify::connection-state",
                  G_CALLBACK(&PeerConnection::onConnectionState));
    connectSignal(webrtc_, "notify::ice-connection-state",
                  G_CALLBACK(&PeerConnection::onConnectionState));
    connectSignal(webrtc_, "on-data-channel", G_CALLBACK(&PeerConnection::onDataChannel));
    // After every other handler: a pad someone else links (a test's receiver) is theirs.
    connectSignal(webrtc_, "pad-added", G_CALLBACK(&PeerConnection::onPadAdded),
                  DataChannelKind::reliable, G_CONNECT_AFTER);

    // A constructor that throws never runs its destructor, so the bin is stopped here before
    // throwing.
    if (!bin_->start()) {
        bin_->stop();
        throw std::runtime_error("webrtcbin could not start");
    }
}

// The gate is closed first, so callbacks fired while the channels close or the pipeline stops post
// nothing.
PeerConnection::~PeerConnection() {
    gate_->close();
    for (Channel& channel : channels_) {
        if (channel.channel && channel.open) {
            gst_webrtc_data_channel_close(GST_WEBRTC_DATA_CHANNEL(channel.channel.get()));
        }
    }
    // Stopping the pipeline joins GStreamer's threads; the gate is already closed, so a
    // callback still running posts nothing.
    bin_->stop();
}

// Every connection gets its own heap CallbackContext (gate, owner, channel kind). GLib deletes it
// through the destroy notify when the handler goes away, so contexts never outlive their signal.
void PeerConnection::connectSignal(gpointer instance, const char* name, GCallback callback,
                                   DataChannelKind kind, GConnectFlags flags) {
    g_signal_connect_data(
        instance, name, callback, new CallbackContext{gate_, this, kind},
        [](gpointer data, GClosure*) { delete static_cast<CallbackContext*>(data); }, flags);
}

// Same arrangement as connectSignal; the context is deleted when the promise is freed.
GstPromise* PeerConnection::newPromise(GstPromiseChangeFunc onReply) {
    return gst_promise_new_with_change_func(
        onReply, new CallbackContext{gate_, this, DataChannelKind::reliable},
        [](gpointer data) { delete static_cast<CallbackContext*>(data); });
}

// Reliable is ordered. Lossy is unordered with max-retransmits 0, so nothing is resent. If the
// first channel cannot be created, fail() runs and the second is still attempted.
void PeerConnection::createDataChannels() {
    const auto create = [this](const char* label, GstStructure* options, DataChannelKind kind) {
        // The options structure is owned here and freed after the emit.
        const GstStructurePtr owned(options);
        GstWebRTCDataChannel* raw = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", label, owned.get(), &raw);
        if (!raw) {
            fail(QStringLiteral("webrtcbin could not create the data channel ") +
                 QLatin1String(label));
            return;
        }
        adoptChannel(GObjectPtr(G_OBJECT(raw)), kind);
    };
    create(reliableLabel, gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr),
           DataChannelKind::reliable);
    create(lossyLabel,
           gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                             G_TYPE_INT, 0, nullptr),
           DataChannelKind::lossy);
}

// The slot is chosen by kind, so adopting a second channel of the same kind replaces the first.
// ready-state is read because the channel may already be open before on-open is connected. Both
// this path and onChannelOpen check slot.open, so channelOpened is emitted once.
void PeerConnection::adoptChannel(GObjectPtr channel, DataChannelKind kind) {
    Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    GObject* raw = channel.get();
    slot.channel = std::move(channel);
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(raw, "ready-state", &state, nullptr);
    connectSignal(raw, "on-open", G_CALLBACK(&PeerConnection::onChannelOpen), kind);
    connectSignal(raw, "on-close", G_CALLBACK(&PeerConnection::onChannelClose), kind);
    connectSignal(raw, "on-message-data", G_CALLBACK(&PeerConnection::onMessageData), kind);
    connectSignal(raw, "on-buffered-amount-low", G_CALLBACK(&PeerConnection::onBufferedAmountLow),
                  kind);
    // Applies a threshold that setBufferedAmountLowThreshold stored before any channel existed.
    if (slot.lowThreshold > 0) {
        g_object_set(raw, "buffered-amount-low-threshold", static_cast<guint64>(slot.lowThreshold),
                     nullptr);
    }
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && !slot.open) {
        slot.open = true;
        emit channelOpened(kind);
    }
}

// The result arrives in onOfferCreated, which sets it as the local description and emits
// localOffer.
void PeerConnection::createOffer() {
    const GstPromisePtr promise(newPromise(&PeerConnection::onOfferCreated));
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise.get());
}

void PeerConnection::applyAnswer(const QString& sdp) {
    setRemoteDescription(sdp, GST_WEBRTC_SDP_TYPE_ANSWER);
}

void PeerConnection::applyOffer(const QString& sdp) {
    setRemoteDescription(sdp, GST_WEBRTC_SDP_TYPE_OFFER);
}

// A failed connection ignores new descriptions. The outcome arrives in onRemoteDescriptionSet.
void PeerConnection::setRemoteDescription(const QString& sdp, GstWebRTCSDPType type) {
    if (failed_) {
        return;
    }
    SdpMessagePtr message = gst::parseSdp(sdp);
    if (!message) {
        fail(QStringLiteral("the server sent an SDP that cannot be read"));
        return;
    }
    // release() hands the parsed message to the new description, which owns it from then on.
    const SessionDescriptionPtr description(
        gst_webrtc_session_description_new(type, message.release()));
    const GstPromisePtr promise(newPromise(&PeerConnection::onRemoteDescriptionSet));
    g_signal_emit_by_name(webrtc_, "set-remote-description", description.get(), promise.get());
}

// The flag is set before the queued candidates are replayed; otherwise addRemoteCandidate would
// queue them again.
void PeerConnection::remoteDescriptionSet() {
    remoteDescriptionSet_ = true;
    for (const IceCandidateInit& candidate : std::exchange(pendingCandidates_, {})) {
        addRemoteCandidate(candidate);
    }
    // Only a subscriber answers. A publisher's answer comes from the server through applyAnswer.
    if (role_ == PeerRole::subscriber) {
        const GstPromisePtr promise(newPromise(&PeerConnection::onAnswerCreated));
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise.get());
    }
}

// Records each m-line's mid, in order, so onIceCandidate can turn an mLineIndex into a mid. A
// section with no mid falls back to its index: a third section without one gets "2".
void PeerConnection::setLocalDescription(SessionDescriptionPtr description, bool isOffer) {
    localMids_.clear();
    for (guint i = 0; i < gst_sdp_message_medias_len(description->sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(description->sdp, i);
        const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
        localMids_.push_back(mid ? QString::fromUtf8(mid) : QString::number(i));
    }
    const QString text = gst::sdpText(description->sdp);
    // No promise is passed, so the result of setting the local description is not awaited before
    // the text is emitted.
    g_signal_emit_by_name(webrtc_, "set-local-description", description.get(), nullptr);
    if (isOffer) {
        emit localOffer(text);
    } else {
        emit localAnswer(text);
    }
}

// Empty candidates are dropped. Only sdpMLineIndex reaches webrtcbin; sdpMid is not used here.
void PeerConnection::addRemoteCandidate(const IceCandidateInit& candidate) {
    if (failed_ || candidate.candidate.isEmpty()) {
        return;
    }
    if (!remoteDescriptionSet_) {
        pendingCandidates_.push_back(candidate);
        return;
    }
    QString line = candidate.candidate;
    // Strips an SDP attribute prefix: "a=candidate:1 1 UDP …" becomes "candidate:1 1 UDP …".
    if (line.startsWith(QLatin1String("a="))) {
        line = line.mid(2);
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          line.toUtf8().constData());
}

namespace {

// g_object_get returns a copy of the boxed description, which `owned` frees. Returns an empty
// string when no description is set yet.
QString descriptionSdp(GstElement* webrtc, const char* property) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc, property, &description, nullptr);
    if (description == nullptr) {
        return {};
    }
    const SessionDescriptionPtr owned(description);
    const GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return QString::fromUtf8(text.get());
}

}  // namespace

QString PeerConnection::currentLocalDescription() const {
    return descriptionSdp(webrtc_, "current-local-description");
}

QString PeerConnection::currentRemoteDescription() const {
    return descriptionSdp(webrtc_, "current-remote-description");
}

// Returns -1 when no channel of that kind exists; otherwise returns webrtcbin's id property.
int PeerConnection::channelId(DataChannelKind kind) const {
    const Channel& slot = channels_[static_cast<std::size_t>(kind)];
    if (!slot.channel) {
        return -1;
    }
    gint id = -1;
    g_object_get(slot.channel.get(), "id", &id, nullptr);
    return id;
}

bool PeerConnection::isOpen(DataChannelKind kind) const {
    return channels_.at(static_cast<std::size_t>(kind)).open;
}

// Returns false when the channel is not open or the connection has failed. Any GError is freed
// without being reported, so the caller learns only the boolean.
bool PeerConnection::send(DataChannelKind kind, const QByteArray& message) {
    const Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    if (!slot.open || failed_) {
        return false;
    }
    // g_bytes_new copies the data, so `message` may go away once this returns.
    const GBytesPtr bytes(g_bytes_new(message.constData(), static_cast<gsize>(message.size())));
    GError* raw = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(
        GST_WEBRTC_DATA_CHANNEL(slot.channel.get()), bytes.get(), &raw);
    const GErrorPtr error(raw);
    return sent == TRUE;
}

// Returns 0 when no channel exists.
quint64 PeerConnection::bufferedAmount(DataChannelKind kind) const {
    const Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    if (!slot.channel) {
        return 0;
    }
    guint64 amount = 0;
    g_object_get(slot.channel.get(), "buffered-amount", &amount, nullptr);
    return amount;
}

// The value is stored so that adoptChannel can apply it to a channel adopted later. A stored 0 is
// not applied by adoptChannel, so such a channel keeps webrtcbin's own threshold.
void PeerConnection::setBufferedAmountLowThreshold(DataChannelKind kind, quint64 bytes) {
    Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    slot.lowThreshold = bytes;
    if (slot.channel) {
        g_object_set(slot.channel.get(), "buffered-amount-low-threshold",
                     static_cast<guint64>(bytes), nullptr);
    }
}

// Only the first reason is emitted; later failures are swallowed.
void PeerConnection::fail(const QString& reason) {
    if (failed_) {
        return;
    }
    failed_ = true;
    emit failed(reason);
}

// GStreamer's threads from here on: read what is needed, then hop.

void PeerConnection::onNegotiationNeeded(GstElement*, CallbackContext*) {
    // LiveKit drives negotiation through its signalling, never on webrtcbin's cue.
}

// Runs on a GStreamer thread. The candidate string is only borrowed, so it is copied before
// posting.
void PeerConnection::onIceCandidate(GstElement*, guint mLineIndex, gchar* candidate,
                                    CallbackContext* context) {
    if (!candidate || !*candidate) {
        return;  // end of gathering: LiveKit peers must never see an empty candidate
    }
    QString line = QString::fromUtf8(candidate);
    context->gate->post([owner = context->owner, mLineIndex, line = std::move(line)] {
        // Candidates gathered after a failure are dropped.
        if (owner->failed_) {
            return;
        }
        IceCandidateInit init;
        init.candidate = line;
        init.sdpMLineIndex = static_cast<int>(mLineIndex);
        // The mid comes from the latest local description. An index beyond it falls back to the
        // index itself, e.g. "4".
        init.sdpMid = mLineIndex < owner->localMids_.size() ? owner->localMids_.at(mLineIndex)
                                                            : QString::number(mLineIndex);
        emit owner->localCandidate(init);
    });
}

// Serves both notify signals and reads both properties each time. Only "connected" or either
// "failed" state matters; every other state, such as disconnected, is ignored.
void PeerConnection::onConnectionState(GObject* webrtc, GParamSpec*, CallbackContext* context) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, "ice-connection-state", &ice, nullptr);
    const bool up = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    const bool down = state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                      ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED;
    if (!up && !down) {
        return;
    }
    context->gate->post([owner = context->owner, up] {
        if (!up) {
            owner->fail(QStringLiteral("the WebRTC connection failed"));
        } else if (!owner->connected_ && !owner->failed_) {
            owner->connected_ = true;
            emit owner->connected();
        }
    });
}

// The channel is only borrowed during the signal, so a reference is taken to keep it alive until
// adoptChannel takes ownership on the owner's thread.
void PeerConnection::onDataChannel(GstElement*, GObject* channel, CallbackContext* context) {
    gchar* rawLabel = nullptr;
    g_object_get(channel, "label", &rawLabel, nullptr);
    const GCharPtr label(rawLabel);
    const QByteArray name(label ? label.get() : "");
    if (name != reliableLabel && name != lossyLabel) {
        return;  // data tracks and unlabelled channels are not used
    }
    const DataChannelKind kind =
        name == reliableLabel ? DataChannelKind::reliable : DataChannelKind::lossy;
    auto owned = std::make_shared<GObjectPtr>(G_OBJECT(g_object_ref(channel)));
    context->gate->post(
        [owner = context->owner, kind, owned] { owner->adoptChannel(std::move(*owned), kind); });
}

// Runs on a GStreamer thread and calls into bin_ directly, without the gate. Because it is
// connected with G_CONNECT_AFTER, a pad already linked by an earlier handler is left alone.
void PeerConnection::onPadAdded(GstElement*, GstPad* pad, CallbackContext* context) {
    // Media someone publishes may reach the subscriber all the same (a server that
    // forwards regardless of subscriptions). Nothing here plays it, but an unlinked pad
    // would stop the transport the data channels share with it.
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC && !gst_pad_is_linked(pad)) {
        context->owner->bin_->discardPad(pad);
    }
}

// Checking slot.open prevents a second emit when adoptChannel has already seen the channel open.
void PeerConnection::onChannelOpen(GObject*, CallbackContext* context) {
    context->gate->post([owner = context->owner, kind = context->kind] {
        Channel& slot = owner->channels_.at(static_cast<std::size_t>(kind));
        if (!slot.open) {
            slot.open = true;
            emit owner->channelOpened(kind);
        }
    });
}

// Closing only clears the flag; no signal is emitted, and send() returns false from then on.
void PeerConnection::onChannelClose(GObject*, CallbackContext* context) {
    context->gate->post([owner = context->owner, kind = context->kind] {
        owner->channels_.at(static_cast<std::size_t>(kind)).open = false;
    });
}

// The GBytes belongs to the emission, so the data is copied into a QByteArray before posting.
void PeerConnection::onMessageData(GObject*, GBytes* data, CallbackContext* context) {
    if (!data) {
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    QByteArray message(bytes, static_cast<qsizetype>(size));
    context->gate->post(
        [owner = context->owner, kind = context->kind, message = std::move(message)] {
            emit owner->messageReceived(kind, message);
        });
}

void PeerConnection::onBufferedAmountLow(GObject*, CallbackContext* context) {
    context->gate->post(
        [owner = context->owner, kind = context->kind] { emit owner->bufferedAmountLow(kind); });
}

// The description is taken on the GStreamer thread. The shared_ptr lets the posted lambda carry
// the owned description to setLocalDescription.
void PeerConnection::onOfferCreated(GstPromise* promise, gpointer data) {
    auto* context = static_cast<CallbackContext*>(data);
    QString error;
    auto offer = std::make_shared<SessionDescriptionPtr>(takeDescription(promise, "offer", error));
    context->gate->post([owner = context->owner, offer, error] {
        if (!*offer) {
            owner->fail(QStringLiteral("webrtcbin could not create an offer: ") + error);
            return;
        }
        owner->setLocalDescription(std::move(*offer), true);
    });
}

// Reached only by a subscriber, through remoteDescriptionSet. A successful answer is set locally
// and emitted as localAnswer.
void PeerConnection::onAnswerCreated(GstPromise* promise, gpointer data) {
    auto* context = static_cast<CallbackContext*>(data);
    QString error;
    auto answer =
        std::make_shared<SessionDescriptionPtr>(takeDescription(promise, "answer", error));
    context->gate->post([owner = context->owner, answer, error] {
        if (!*answer) {
            owner->fail(QStringLiteral("webrtcbin could not create an answer: ") + error);
            return;
        }
        owner->setLocalDescription(std::move(*answer), false);
    });
}

// The reply is not otherwise used; success means only that promiseReply left error empty.
void PeerConnection::onRemoteDescriptionSet(GstPromise* promise, gpointer data) {
    auto* context = static_cast<CallbackContext*>(data);
    QString error;
    gst::promiseReply(promise, error);
    const bool ok = error.isEmpty();
    context->gate->post([owner = context->owner, ok, error] {
        if (!ok) {
            owner->fail(QStringLiteral("webrtcbin refused the remote description: ") + error);
            return;
        }
        owner->remoteDescriptionSet();
    });
}

}  // namespace quorva::livekit::detail
