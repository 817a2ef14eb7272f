/*
 * Implements PeerTransport on a webrtcbin wrapper. A subscriber creates both data channels and the
 * offer, then applies the answer; a publisher applies the remote offer, answers it and links each
 * received media pad. Signals and promise replies arrive on GStreamer threads with a heap
 * CallbackContext; handlers read what they need there and post the rest through a shared
 * MainThreadGate. Each set-local-description queues an announce step that runs when its reply
 * comes back, in call order. Outgoing data waits per channel until it opens, and the unsent byte
 * count drives the unsentDataLow signal.
 */
#include "webrtc/gst_peer_transport.h"

#include <QLoggingCategory>

#include <algorithm>

namespace quorva::devstack {

using gst::GBytesPtr;
using gst::GCharPtr;
using gst::GObjectUnref;
using gst::GstPromisePtr;
using gst::GstStructurePtr;
using gst::MainThreadGate;
using gst::SdpMessagePtr;
using gst::SessionDescriptionFree;
using gst::SessionDescriptionPtr;

Q_LOGGING_CATEGORY(lcWebRtc, "quorva.devstack.webrtc")

struct GstPeerTransport::CallbackContext {
    // Shared, so a context freed after the transport still holds a valid gate.
    std::shared_ptr<MainThreadGate> gate;
    // Raw pointer: dereferenced in posted lambdas, and directly on GStreamer's thread in
    // onPadAdded.
    GstPeerTransport* transport;
    // Set only for data channel handlers, which dereference it.
    std::optional<DataChannelKind> kind;
    // Carries the offer number through promise replies.
    quint32 id = 0;
};

namespace {

// onDataChannel serves only channels with these two labels.
constexpr const char* reliableLabel = "_reliable";
constexpr const char* lossyLabel = "_lossy";
/// LiveKit's server reads a data channel into a buffer of this size and closes the
/// channel on a larger message; clients that send more lose that channel here too.
constexpr gsize maxIncomingMessageBytes = 65'535;

// reliable maps to slot 0 and lossy to slot 1 of outgoing_.
std::size_t indexOf(DataChannelKind kind) {
    return kind == DataChannelKind::reliable ? 0 : 1;
}

// Any value outside the switch is treated as failed.
TransportState toTransportState(GstWebRTCPeerConnectionState state) {
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
            return TransportState::initial;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return TransportState::connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return TransportState::connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            return TransportState::disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            return TransportState::failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return TransportState::closed;
    }
    return TransportState::failed;
}

}  // namespace

GstPeerTransport::GstPeerTransport(PeerRole role, const WebRtcSettings& settings)
    : role_(role),
      gate_(std::make_shared<MainThreadGate>(this)),
      iceLite_(settings.iceLite),
      judgesLiveness_(settings.iceLite),
      honourDisableIceLite_(settings.honourDisableIceLite) {
    // iceLite_ and judgesLiveness_ both start from settings.iceLite.
    gst::WebRtcBinSettings binSettings;
    binSettings.localAddresses = settings.iceAddresses;
    // Forwarded media waits in no jitter buffer: receivers have their own.
    binSettings.zeroLatency = role_ == PeerRole::publisher;
    try {
        // Errors on the bus are mostly transient (a send to a peer that just went away);
        // a PeerConnection that really broke reports it through its connection state.
        bin_ = std::make_unique<gst::WebRtcBin>(
            binSettings, [](const QString& message, const QString& source) {
                qCInfo(lcWebRtc) << "GStreamer:" << message << "from" << source;
            });
    } catch (const std::exception& error) {
        QMetaObject::invokeMethod(
            this, [this, reason = QString::fromUtf8(error.what())] { fail(reason); },
            Qt::QueuedConnection);
        return;
    }
    webrtc_ = bin_->element();
    for (const QString& address : bin_->refusedAddresses()) {
        qCWarning(lcWebRtc) << "ICE refused the local address" << address;
    }

    // Each handler gets its own heap context, freed when the handler is disconnected.
    connectSignal(webrtc_, "on-ice-candidate", G_CALLBACK(&GstPeerTransport::onIceCandidate),
                  context());
    connectSignal(webrtc_, "notify::connection-state",
                  G_CALLBACK(&GstPeerTransport::onConnectionState), context());
    connectSignal(webrtc_, "on-data-channel", G_CALLBACK(&GstPeerTransport::onDataChannel),
                  context());
    // Only publishers receive media pads and incoming SCTP data to gate.
    if (role_ == PeerRole::publisher) {
        connectSignal(webrtc_, "pad-added", G_CALLBACK(&GstPeerTransport::onPadAdded), context());
        // webrtcbin adds its sctpdec once a description with a data section is applied.
        g_signal_connect_data(
            webrtc_, "element-added", G_CALLBACK(+[](GstBin*, GstElement* element, gpointer data) {
                GstElementFactory* factory = gst_element_get_factory(element);
                if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpdec") == 0) {
                    const gst::GstPadPtr sink(gst_element_get_static_pad(element, "sink"));
                    if (sink) {
                        (*static_cast<std::shared_ptr<SctpInputGate>*>(data))->attach(sink.get());
                    }
                }
            }),
            new std::shared_ptr<SctpInputGate>(inputGate_),
            [](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<SctpInputGate>*>(data);
            },
            GConnectFlags(0));
    }

    // Reported queued, like a construction error.
    if (!bin_->start()) {
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("the WebRTC pipeline did not start")); },
            Qt::QueuedConnection);
    }
}

GstPeerTransport::~GstPeerTransport() {
    // No callback reaches this object from here on; GStreamer may still call them.
    gate_->close();
    // Channels are closed while the bin is still running, before media and the bin stop.
    for (OutgoingChannel& outgoing : outgoing_) {
        if (outgoing.channel) {
            gst_webrtc_data_channel_close(GST_WEBRTC_DATA_CHANNEL(outgoing.channel.get()));
        }
    }
    stopMedia();
    if (bin_) {
        bin_->stop();
    }
}

// Settings are copied into the factory; each call builds a new transport for the given role.
PeerTransportFactory GstPeerTransport::factory(WebRtcSettings settings) {
    return [settings = std::move(settings)](PeerRole role) -> std::unique_ptr<PeerTransport> {
        return std::make_unique<GstPeerTransport>(role, settings);
    };
}

// const_cast because handlers reached through the context change the transport.
GstPeerTransport::CallbackContext GstPeerTransport::context(std::optional<DataChannelKind> kind,
                                                            quint32 id) const {
    return CallbackContext{gate_, const_cast<GstPeerTransport*>(this), kind, id};
}

void GstPeerTransport::connectSignal(gpointer instance, const char* name, GCallback callback,
                                     const CallbackContext& context) {
    g_signal_connect_data(
        instance, name, callback, new CallbackContext(context),
        [](gpointer data, GClosure*) { delete static_cast<CallbackContext*>(data); },
        GConnectFlags(0));
}

// The context lives as long as the promise and is freed with it.
GstPromise* GstPeerTransport::newPromise(void (*onReply)(GstPromise*, gpointer), quint32 id) const {
    return gst_promise_new_with_change_func(
        onReply, new CallbackContext(context(std::nullopt, id)),
        [](gpointer data) { delete static_cast<CallbackContext*>(data); });
}

// Emits once; later failures are ignored.
void GstPeerTransport::fail(const QString& reason) {
    if (!failed_) {
        failed_ = true;
        emit failed(reason);
    }
}

void GstPeerTransport::createDataChannels() {
    // options is owned at once, so it is freed on the failure path too.
    const auto create = [this](const char* label, GstStructure* options, DataChannelKind kind) {
        const GstStructurePtr owned(options);
        GObject* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", label, owned.get(), &channel);
        if (!channel) {
            fail(QStringLiteral("could not create the data channel %1").arg(QLatin1String(label)));
            return;
        }
        // Takes the reference the signal returned, so sendData and flush can find the channel.
        outgoing_[indexOf(kind)].channel.reset(channel);
        connectSignal(channel, "on-open", G_CALLBACK(&GstPeerTransport::onChannelOpen),
                      context(kind));
        connectSignal(channel, "on-buffered-amount-low",
                      G_CALLBACK(&GstPeerTransport::onBufferedAmountLow), context(kind));
        applyLowMark(channel);
    };
    create(reliableLabel, gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr),
           DataChannelKind::reliable);
    // Unordered and never retransmitted.
    create(lossyLabel,
           gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                             G_TYPE_INT, 0, nullptr),
           DataChannelKind::lossy);
}

void GstPeerTransport::createOffer() {
    if (!webrtc_ || role_ != PeerRole::subscriber) {
        return;
    }
    // Channels are created before the first offer so it carries a data section.
    if (!outgoing_[0].channel) {
        createDataChannels();
    }
    // Pre-increment: the first offer is numbered 1, and the reply carries the same number.
    const GstPromisePtr promise(newPromise(&GstPeerTransport::onDescriptionCreated, ++offerId_));
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise.get());
}

// Runs on a GStreamer thread. The shared_ptr frees the description even if the gate drops the
// post, and makes the lambda copyable for the gate.
void GstPeerTransport::onDescriptionCreated(GstPromise* promise, gpointer data) {
    const auto* context = static_cast<CallbackContext*>(data);
    QString error;
    const GstStructure* reply = gst::promiseReply(promise, error);
    GstWebRTCSessionDescription* created = nullptr;
    if (reply) {
        // create-offer replies with an "offer", create-answer with an "answer".
        const char* field = gst_structure_has_field(reply, "offer") ? "offer" : "answer";
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr);
    }
    std::shared_ptr<GstWebRTCSessionDescription> shared(created, SessionDescriptionFree{});
    GstPeerTransport* transport = context->transport;
    const quint32 id = context->id;
    context->gate->post([transport, shared, error, id] {
        transport->useCreatedDescription(shared.get(), error, id);
    });
}

void GstPeerTransport::useCreatedDescription(const GstWebRTCSessionDescription* created,
                                             const QString& error, quint32 id) {
    // The subscriber only offers and the publisher only answers.
    const bool offer = role_ == PeerRole::subscriber;
    if (!created) {
        fail(QStringLiteral("could not create %1: %2")
                 .arg(offer ? QStringLiteral("an offer") : QStringLiteral("an answer"), error));
        return;
    }
    // A copy, because the SDP is edited before it is set locally.
    SessionDescriptionPtr description(gst_webrtc_session_description_copy(created));
    if (offer) {
        labelSentTracks(description->sdp);
    } else {
        answerTransportCc(description->sdp);
    }
    // Read before restartIceIn, so the announcement knows to re-send candidates.
    const bool restarted = iceRestartDue_;
    restartIceIn(description->sdp);
    // Text and section count are taken now, because the description is moved into
    // setLocalDescription.
    const QString text = describedToClient(
        QString::fromUtf8(GCharPtr(gst_sdp_message_as_text(description->sdp)).get()));
    const guint sections = gst_sdp_message_medias_len(description->sdp);
    setLocalDescription(std::move(description), [this, offer, text, id, restarted, sections] {
        if (offer) {
            emit localOffer(text, id);
        } else {
            paceTransportFeedback(sections);
            emit localAnswer(text, id);
        }
        if (restarted) {
            announceCandidatesAgain();
        }
    });
}

void GstPeerTransport::setLocalDescription(SessionDescriptionPtr description,
                                           std::function<void()> announce) {
    // A media without a mid gets its index, so section 2 becomes "2"; onIceCandidate uses this
    // list for sdpMid.
    localMids_.clear();
    for (guint i = 0; i < gst_sdp_message_medias_len(description->sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(description->sdp, i);
        const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
        localMids_.push_back(mid ? QString::fromUtf8(mid) : QString::number(i));
    }
    // Queued in call order; onLocalDescriptionSet pops one per reply, so replies must come back in
    // that order.
    announcements_.push_back(std::move(announce));
    const GstPromisePtr promise(newPromise(&GstPeerTransport::onLocalDescriptionSet));
    g_signal_emit_by_name(webrtc_, "set-local-description", description.get(), promise.get());
}

void GstPeerTransport::onLocalDescriptionSet(GstPromise* promise, gpointer data) {
    const auto* context = static_cast<CallbackContext*>(data);
    QString error;
    gst::promiseReply(promise, error);
    GstPeerTransport* transport = context->transport;
    context->gate->post([transport, error] {
        if (transport->announcements_.empty()) {
            return;
        }
        // Popped even on error, so later replies still meet their own announcements.
        const std::function<void()> announce = std::move(transport->announcements_.front());
        transport->announcements_.pop_front();
        if (!error.isEmpty()) {
            transport->fail(QStringLiteral("the local description was refused: %1").arg(error));
            return;
        }
        announce();
    });
}

void GstPeerTransport::applyAnswer(const QString& sdp) {
    if (!webrtc_ || role_ != PeerRole::subscriber) {
        return;
    }
    // Subscriber only; an unparsable answer fails the transport.
    SdpMessagePtr message = gst::parseSdp(sdp);
    if (!message) {
        fail(QStringLiteral("the answer is not valid SDP"));
        return;
    }
    const SessionDescriptionPtr answer(
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message.release()));
    const GstPromisePtr promise(newPromise(&GstPeerTransport::onRemoteAnswerSet));
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer.get(), promise.get());
}

void GstPeerTransport::onRemoteAnswerSet(GstPromise* promise, gpointer data) {
    const auto* context = static_cast<CallbackContext*>(data);
    QString error;
    gst::promiseReply(promise, error);
    // Success needs no further step, so only a refusal is posted.
    if (!error.isEmpty()) {
        GstPeerTransport* transport = context->transport;
        context->gate->post([transport, error] {
            transport->fail(QStringLiteral("the answer was refused: %1").arg(error));
        });
    }
}

void GstPeerTransport::applyOffer(const QString& sdp, quint32 id) {
    if (!webrtc_ || role_ != PeerRole::publisher) {
        return;
    }
    SdpMessagePtr message = gst::parseSdp(sdp);
    if (!message) {
        fail(QStringLiteral("the offer is not valid SDP"));
        return;
    }
    // The restart is recorded now and handled when the answer is built.
    if (remoteRestartsIce(message.get())) {
        iceRestartDue_ = true;
    }
    const SessionDescriptionPtr offer(
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message.release()));
    // The offer's id travels to the answer.
    const GstPromisePtr promise(newPromise(&GstPeerTransport::onRemoteOfferSet, id));
    g_signal_emit_by_name(webrtc_, "set-remote-description", offer.get(), promise.get());
}

void GstPeerTransport::onRemoteOfferSet(GstPromise* promise, gpointer data) {
    const auto* context = static_cast<CallbackContext*>(data);
    QString error;
    gst::promiseReply(promise, error);
    const bool applied = error.isEmpty();
    GstPeerTransport* transport = context->transport;
    const quint32 id = context->id;
    context->gate->post([transport, applied, error, id] {
        if (!applied) {
            transport->fail(QStringLiteral("the offer was refused: %1").arg(error));
            return;
        }
        // Codec preference is set before create-answer so the answer reflects it; the reply goes
        // through onDescriptionCreated with the offer's id.
        transport->preferForwardedCodecs();
        const GstPromisePtr answerPromise(
            transport->newPromise(&GstPeerTransport::onDescriptionCreated, id));
        g_signal_emit_by_name(transport->webrtc_, "create-answer", nullptr, answerPromise.get());
    });
}

void GstPeerTransport::addRemoteCandidate(const IceCandidate& candidate) {
    if (!webrtc_) {
        return;
    }
    // Only the m-line index identifies the section; sdpMid is not passed.
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          candidate.candidate.toUtf8().constData());
}

void GstPeerTransport::sendData(DataChannelKind kind, const QByteArray& message) {
    OutgoingChannel& outgoing = outgoing_[indexOf(kind)];
    // With no channel the message is dropped.
    if (!outgoing.channel) {
        return;
    }
    // Queued until on-open; the bytes count toward unsentDataBytes.
    if (!outgoing.open) {
        outgoing.pending.push_back(message);
        outgoing.pendingBytes += message.size();
        return;
    }
    const GBytesPtr bytes(g_bytes_new(message.constData(), static_cast<gsize>(message.size())));
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_data_full(GST_WEBRTC_DATA_CHANNEL(outgoing.channel.get()),
                                                bytes.get(), &error)) {
        // A failed send is logged and the message is lost.
        qCWarning(lcWebRtc) << "could not send on a data channel:"
                            << (error ? error->message : "unknown error");
        if (error) {
            g_error_free(error);
        }
    }
}

// Queued bytes plus buffered-amount of open channels: 1000 queued on lossy and 4000 buffered on
// reliable give 5000.
qint64 GstPeerTransport::unsentDataBytes() const {
    qint64 unsent = 0;
    for (const OutgoingChannel& outgoing : outgoing_) {
        unsent += outgoing.pendingBytes;
        if (outgoing.channel && outgoing.open) {
            guint64 buffered = 0;
            g_object_get(outgoing.channel.get(), "buffered-amount", &buffered, nullptr);
            unsent += static_cast<qint64>(buffered);
        }
    }
    return unsent;
}

// Reapplied to channels already created; later channels get it in createDataChannels.
void GstPeerTransport::setUnsentDataLowMark(qint64 bytes) {
    unsentLowMark_ = bytes;
    for (const OutgoingChannel& outgoing : outgoing_) {
        if (outgoing.channel) {
            applyLowMark(outgoing.channel.get());
        }
    }
}

// Threshold is half the mark, clamped at 0: a mark of 64000 sets 32000, and onBufferedAmountLow
// then compares the total against the full mark.
void GstPeerTransport::applyLowMark(GObject* channel) const {
    g_object_set(channel, "buffered-amount-low-threshold",
                 static_cast<guint64>(std::max<qint64>(unsentLowMark_ / 2, 0)), nullptr);
}

void GstPeerTransport::pauseDataReading(bool paused) {
    inputGate_->setPaused(paused);
}

// Fires per channel; the signal goes out only when both channels and both queues together are at
// or below the mark.
void GstPeerTransport::onBufferedAmountLow(GObject*, CallbackContext* context) {
    GstPeerTransport* transport = context->transport;
    context->gate->post([transport] {
        if (transport->unsentDataBytes() <= transport->unsentLowMark_) {
            emit transport->unsentDataLow();
        }
    });
}

void GstPeerTransport::flush(DataChannelKind kind) {
    OutgoingChannel& outgoing = outgoing_[indexOf(kind)];
    // Marked open first, so sendData sends instead of queuing again; the swap empties the queue
    // before sending.
    outgoing.open = true;
    std::deque<QByteArray> pending;
    pending.swap(outgoing.pending);
    outgoing.pendingBytes = 0;
    for (const QByteArray& message : pending) {
        sendData(kind, message);
    }
}

void GstPeerTransport::onIceCandidate(GstElement*, guint mLineIndex, gchar* candidate,
                                      CallbackContext* context) {
    // An empty candidate carries nothing to announce and is skipped.
    if (!candidate || candidate[0] == '\0') {
        return;
    }
    GstPeerTransport* transport = context->transport;
    context->gate->post([transport, mLineIndex, text = QString::fromUtf8(candidate)] {
        // Kept so the candidates can be announced again.
        transport->localCandidates_.emplace_back(mLineIndex, text);
        IceCandidate local;
        local.candidate = text;
        local.sdpMLineIndex = static_cast<int>(mLineIndex);
        // Falls back to the index when the local description had fewer sections.
        local.sdpMid = mLineIndex < transport->localMids_.size() ? transport->localMids_[mLineIndex]
                                                                 : QString::number(mLineIndex);
        emit transport->localCandidate(local);
    });
}

void GstPeerTransport::onConnectionState(GObject* webrtc, GParamSpec*, CallbackContext* context) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    GstPeerTransport* transport = context->transport;
    context->gate->post([transport, state] {
        const TransportState mapped = toTransportState(state);
        if (mapped == TransportState::connected) {
            // Liveness watching starts before listeners see connected.
            transport->watchLiveness();
        }
        emit transport->stateChanged(mapped);
        // A failed state also emits failed(), once at most.
        if (mapped == TransportState::failed) {
            transport->fail(QStringLiteral("the connection failed"));
        }
    });
}

void GstPeerTransport::onDataChannel(GstElement*, GObject* channel, CallbackContext* context) {
    gchar* rawLabel = nullptr;
    g_object_get(channel, "label", &rawLabel, nullptr);
    const GCharPtr label(rawLabel);
    std::optional<DataChannelKind> kind;
    if (label && g_strcmp0(label.get(), reliableLabel) == 0) {
        kind = DataChannelKind::reliable;
    } else if (label && g_strcmp0(label.get(), lossyLabel) == 0) {
        kind = DataChannelKind::lossy;
    }
    if (!kind) {
        // Channels with other labels get no message handler, so their data is ignored.
        return;  // "_data_track" and others are not served
    }
    // Connected here, on GStreamer's thread, so that no message is missed.
    connectSignal(channel, "on-message-data", G_CALLBACK(&GstPeerTransport::onMessageData),
                  CallbackContext{context->gate, context->transport, kind, 0});
    // Referenced for the post; the lambda takes its own reference into incoming_, so the channel
    // outlives this one.
    std::shared_ptr<GObject> ref(G_OBJECT(g_object_ref(channel)), GObjectUnref{});
    GstPeerTransport* transport = context->transport;
    context->gate->post(
        [transport, ref] { transport->incoming_.emplace_back(G_OBJECT(g_object_ref(ref.get()))); });
}

void GstPeerTransport::onMessageData(GObject* channel, GBytes* data, CallbackContext* context) {
    if (!data) {
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    // Exactly 65535 bytes passes; 70000 closes the channel, on the main thread.
    if (size > maxIncomingMessageBytes) {
        std::shared_ptr<GObject> ref(G_OBJECT(g_object_ref(channel)), GObjectUnref{});
        context->gate->post([ref, size] {
            qCInfo(lcWebRtc) << "a data message of" << size << "bytes closes its channel";
            gst_webrtc_data_channel_close(GST_WEBRTC_DATA_CHANNEL(ref.get()));
        });
        return;
    }
    // Copied now, because the GBytes belongs to the signal emission.
    QByteArray message(bytes, static_cast<qsizetype>(size));
    GstPeerTransport* transport = context->transport;
    // Set: onDataChannel connects this handler only with a kind.
    const DataChannelKind kind = *context->kind;
    context->gate->post([transport, kind, message = std::move(message)] {
        emit transport->dataReceived(kind, message);
    });
}

void GstPeerTransport::onPadAdded(GstElement*, GstPad* pad, CallbackContext* context) {
    // Called on GStreamer's thread, not posted; only source pads carry received media.
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC) {
        context->transport->linkReceivedPad(pad);
    }
}

void GstPeerTransport::onChannelOpen(GObject*, CallbackContext* context) {
    GstPeerTransport* transport = context->transport;
    const DataChannelKind kind = *context->kind;
    // The queue is flushed on the main thread, where sendData runs.
    context->gate->post([transport, kind] { transport->flush(kind); });
}

}  // namespace quorva::devstack
