#include "peer_connection.h"

#include <QUrl>

#include <stdexcept>
#include <utility>

namespace quorva::livekit::detail {

namespace {

constexpr const char* kReliableLabel = "_reliable";
constexpr const char* kLossyLabel = "_lossy";

SdpMessagePtr parseSdp(const QString& sdp) {
    GstSDPMessage* raw = nullptr;
    if (gst_sdp_message_new(&raw) != GST_SDP_OK) {
        return nullptr;
    }
    SdpMessagePtr message(raw);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()),
                                     static_cast<guint>(text.size()),
                                     message.get()) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message.get()) == 0) {
        return nullptr;
    }
    return message;
}

QString sdpText(const GstWebRTCSessionDescription* description) {
    const GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return QString::fromUtf8(text.get());
}

/// The description a create-offer/create-answer promise replied with, or null.
SessionDescriptionPtr takeDescription(GstPromise* promise, const char* field, QString& error) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        error = QStringLiteral("webrtcbin did not reply");
        return nullptr;
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply) {
        error = QStringLiteral("webrtcbin replied without a description");
        return nullptr;
    }
    if (gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        const GErrorPtr gerror(raw);
        error = QString::fromUtf8(gerror ? gerror->message : "unknown error");
        return nullptr;
    }
    GstWebRTCSessionDescription* raw = nullptr;
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    if (!raw) {
        error = QStringLiteral("webrtcbin replied without a description");
    }
    return SessionDescriptionPtr(raw);
}

/// LiveKit's "stun:host:port" as webrtcbin's "stun://host:port"; TURN gets the
/// credentials in the authority, as webrtcbin expects.
QString gstIceUrl(const QString& url, const QString& username, const QString& credential) {
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return {};
    }
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
    }
    if (scheme == QLatin1String("stun")) {
        return QStringLiteral("stun://") + rest;
    }
    if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
        return scheme + QStringLiteral("://") +
               QString::fromUtf8(QUrl::toPercentEncoding(username)) + QLatin1Char(':') +
               QString::fromUtf8(QUrl::toPercentEncoding(credential)) + QLatin1Char('@') + rest;
    }
    return {};
}

}  // namespace

PeerConnection::PeerConnection(PeerRole role, const PeerSettings& settings, QObject* parent)
    : QObject(parent), role_(role), gate_(std::make_shared<MainThreadGate>(this)) {
    if (!gst_is_initialized()) {
        GError* raw = nullptr;
        const bool initialised = gst_init_check(nullptr, nullptr, &raw);
        const GErrorPtr error(raw);
        if (!initialised) {
            throw std::runtime_error(std::string("GStreamer could not start: ") +
                                     (error ? error->message : "unknown error"));
        }
    }
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtc) {
        throw std::runtime_error("GStreamer's webrtcbin is not available");
    }
    webrtc_ = webrtc;
    gst_bin_add(GST_BIN(pipeline_.get()), webrtc_);
    gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");

    bool stunSet = false;
    for (const QString& url : settings.iceUrls) {
        const QString gstUrl = gstIceUrl(url, settings.iceUsername, settings.iceCredential);
        if (gstUrl.startsWith(QLatin1String("stun://")) && !stunSet) {
            g_object_set(webrtc_, "stun-server", gstUrl.toUtf8().constData(), nullptr);
            stunSet = true;
        } else if (gstUrl.startsWith(QLatin1String("turn"))) {
            gboolean added = FALSE;
            g_signal_emit_by_name(webrtc_, "add-turn-server", gstUrl.toUtf8().constData(), &added);
        }
    }

    GstWebRTCICE* rawIce = nullptr;
    g_object_get(webrtc_, "ice-agent", &rawIce, nullptr);
    const GstObjectPtr ice(GST_OBJECT(rawIce));
    if (ice) {
        for (const QString& address : settings.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice.get(), "add-local-ip-address", address.toUtf8().constData(),
                                  &added);
        }
    }

    connectSignal(webrtc_, "on-negotiation-needed",
                  G_CALLBACK(&PeerConnection::onNegotiationNeeded));
    connectSignal(webrtc_, "on-ice-candidate", G_CALLBACK(&PeerConnection::onIceCandidate));
    connectSignal(webrtc_, "notify::connection-state",
                  G_CALLBACK(&PeerConnection::onConnectionState));
    connectSignal(webrtc_, "notify::ice-connection-state",
                  G_CALLBACK(&PeerConnection::onConnectionState));
    connectSignal(webrtc_, "on-data-channel", G_CALLBACK(&PeerConnection::onDataChannel));

    const GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), &PeerConnection::onBusMessage,
                             new CallbackContext{gate_, this, DataChannelKind::reliable},
                             [](gpointer data) { delete static_cast<CallbackContext*>(data); });

    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        throw std::runtime_error("webrtcbin could not start");
    }
}

PeerConnection::~PeerConnection() {
    gate_->close();
    for (Channel& channel : channels_) {
        if (channel.channel && channel.open) {
            gst_webrtc_data_channel_close(GST_WEBRTC_DATA_CHANNEL(channel.channel.get()));
        }
    }
    // Stopping the pipeline joins GStreamer's threads; the gate is already closed, so a
    // callback still running posts nothing.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    const GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void PeerConnection::connectSignal(gpointer instance, const char* name, GCallback callback,
                                   DataChannelKind kind) {
    g_signal_connect_data(
        instance, name, callback, new CallbackContext{gate_, this, kind},
        [](gpointer data, GClosure*) { delete static_cast<CallbackContext*>(data); },
        GConnectFlags{});
}

GstPromise* PeerConnection::newPromise(GstPromiseChangeFunc onReply) {
    return gst_promise_new_with_change_func(
        onReply, new CallbackContext{gate_, this, DataChannelKind::reliable},
        [](gpointer data) { delete static_cast<CallbackContext*>(data); });
}

void PeerConnection::createDataChannels() {
    const auto create = [this](const char* label, GstStructure* options, DataChannelKind kind) {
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
    create(kReliableLabel, gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr),
           DataChannelKind::reliable);
    create(kLossyLabel,
           gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                             G_TYPE_INT, 0, nullptr),
           DataChannelKind::lossy);
}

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
    if (slot.lowThreshold > 0) {
        g_object_set(raw, "buffered-amount-low-threshold", static_cast<guint64>(slot.lowThreshold),
                     nullptr);
    }
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && !slot.open) {
        slot.open = true;
        emit channelOpened(kind);
    }
}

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

void PeerConnection::setRemoteDescription(const QString& sdp, GstWebRTCSDPType type) {
    if (failed_) {
        return;
    }
    SdpMessagePtr message = parseSdp(sdp);
    if (!message) {
        fail(QStringLiteral("the server sent an SDP that cannot be read"));
        return;
    }
    const SessionDescriptionPtr description(
        gst_webrtc_session_description_new(type, message.release()));
    const GstPromisePtr promise(newPromise(&PeerConnection::onRemoteDescriptionSet));
    g_signal_emit_by_name(webrtc_, "set-remote-description", description.get(), promise.get());
}

void PeerConnection::remoteDescriptionSet() {
    remoteDescriptionSet_ = true;
    for (const IceCandidateInit& candidate : std::exchange(pendingCandidates_, {})) {
        addRemoteCandidate(candidate);
    }
    if (role_ == PeerRole::subscriber) {
        const GstPromisePtr promise(newPromise(&PeerConnection::onAnswerCreated));
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise.get());
    }
}

void PeerConnection::setLocalDescription(SessionDescriptionPtr description, bool isOffer) {
    localMids_.clear();
    for (guint i = 0; i < gst_sdp_message_medias_len(description->sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(description->sdp, i);
        const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid");
        localMids_.push_back(mid ? QString::fromUtf8(mid) : QString::number(i));
    }
    const QString text = sdpText(description.get());
    g_signal_emit_by_name(webrtc_, "set-local-description", description.get(), nullptr);
    if (isOffer) {
        emit localOffer(text);
    } else {
        emit localAnswer(text);
    }
}

void PeerConnection::addRemoteCandidate(const IceCandidateInit& candidate) {
    if (failed_ || candidate.candidate.isEmpty()) {
        return;
    }
    if (!remoteDescriptionSet_) {
        pendingCandidates_.push_back(candidate);
        return;
    }
    QString line = candidate.candidate;
    if (line.startsWith(QLatin1String("a="))) {
        line = line.mid(2);
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          line.toUtf8().constData());
}

bool PeerConnection::isOpen(DataChannelKind kind) const {
    return channels_.at(static_cast<std::size_t>(kind)).open;
}

bool PeerConnection::send(DataChannelKind kind, const QByteArray& message) {
    const Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    if (!slot.open || failed_) {
        return false;
    }
    const GBytesPtr bytes(g_bytes_new(message.constData(), static_cast<gsize>(message.size())));
    GError* raw = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(
        GST_WEBRTC_DATA_CHANNEL(slot.channel.get()), bytes.get(), &raw);
    const GErrorPtr error(raw);
    return sent == TRUE;
}

quint64 PeerConnection::bufferedAmount(DataChannelKind kind) const {
    const Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    if (!slot.channel) {
        return 0;
    }
    guint64 amount = 0;
    g_object_get(slot.channel.get(), "buffered-amount", &amount, nullptr);
    return amount;
}

void PeerConnection::setBufferedAmountLowThreshold(DataChannelKind kind, quint64 bytes) {
    Channel& slot = channels_.at(static_cast<std::size_t>(kind));
    slot.lowThreshold = bytes;
    if (slot.channel) {
        g_object_set(slot.channel.get(), "buffered-amount-low-threshold",
                     static_cast<guint64>(bytes), nullptr);
    }
}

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

void PeerConnection::onIceCandidate(GstElement*, guint mLineIndex, gchar* candidate,
                                    CallbackContext* context) {
    if (!candidate || !*candidate) {
        return;  // end of gathering: LiveKit peers must never see an empty candidate
    }
    QString line = QString::fromUtf8(candidate);
    context->gate->post([owner = context->owner, mLineIndex, line = std::move(line)] {
        if (owner->failed_) {
            return;
        }
        IceCandidateInit init;
        init.candidate = line;
        init.sdpMLineIndex = static_cast<int>(mLineIndex);
        init.sdpMid = mLineIndex < owner->localMids_.size() ? owner->localMids_.at(mLineIndex)
                                                            : QString::number(mLineIndex);
        emit owner->localCandidate(init);
    });
}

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

void PeerConnection::onDataChannel(GstElement*, GObject* channel, CallbackContext* context) {
    gchar* rawLabel = nullptr;
    g_object_get(channel, "label", &rawLabel, nullptr);
    const GCharPtr label(rawLabel);
    const QByteArray name(label ? label.get() : "");
    if (name != kReliableLabel && name != kLossyLabel) {
        return;  // data tracks and unlabelled channels are not used
    }
    const DataChannelKind kind =
        name == kReliableLabel ? DataChannelKind::reliable : DataChannelKind::lossy;
    auto owned = std::make_shared<GObjectPtr>(G_OBJECT(g_object_ref(channel)));
    context->gate->post(
        [owner = context->owner, kind, owned] { owner->adoptChannel(std::move(*owned), kind); });
}

void PeerConnection::onChannelOpen(GObject*, CallbackContext* context) {
    context->gate->post([owner = context->owner, kind = context->kind] {
        Channel& slot = owner->channels_.at(static_cast<std::size_t>(kind));
        if (!slot.open) {
            slot.open = true;
            emit owner->channelOpened(kind);
        }
    });
}

void PeerConnection::onChannelClose(GObject*, CallbackContext* context) {
    context->gate->post([owner = context->owner, kind = context->kind] {
        owner->channels_.at(static_cast<std::size_t>(kind)).open = false;
    });
}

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

void PeerConnection::onRemoteDescriptionSet(GstPromise* promise, gpointer data) {
    auto* context = static_cast<CallbackContext*>(data);
    QString error;
    bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    const GstStructure* reply = ok ? gst_promise_get_reply(promise) : nullptr;
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        const GErrorPtr gerror(raw);
        error = QString::fromUtf8(gerror ? gerror->message : "unknown error");
        ok = false;
    }
    context->gate->post([owner = context->owner, ok, error] {
        if (!ok) {
            owner->fail(QStringLiteral("webrtcbin refused the remote description: ") + error);
            return;
        }
        owner->remoteDescriptionSet();
    });
}

GstBusSyncReply PeerConnection::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* context = static_cast<CallbackContext*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        const GErrorPtr error(raw);
        QString text = QString::fromUtf8(error ? error->message : "unknown error");
        context->gate->post([owner = context->owner, text = std::move(text)] {
            owner->fail(QStringLiteral("GStreamer reported an error: ") + text);
        });
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace quorva::livekit::detail
