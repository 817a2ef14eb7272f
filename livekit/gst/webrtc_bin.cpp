#include "webrtc_bin.h"

#include <QUrl>

#include <stdexcept>
#include <string>

namespace quorva::gst {

namespace {

bool hasProperty(gpointer object, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

/// Wakes streaming threads that wait inside sctpenc for room in the SCTP send buffer
/// (a peer that stopped acknowledging). GStreamer 1.22 deadlocks when such an element
/// is shut down while one waits, so this goes before the state change.
void releaseBlockedSctpSenders(GstElement* pipeline) {
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpenc") == 0) {
            GstIterator* pads = gst_element_iterate_sink_pads(element);
            GValue pad = G_VALUE_INIT;
            while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                gst_pad_send_event(GST_PAD(g_value_get_object(&pad)), gst_event_new_flush_start());
                g_value_reset(&pad);
            }
            g_value_unset(&pad);
            gst_iterator_free(pads);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

/// webrtcbin's libnice agent, or null when its ICE is another implementation.
GObjectPtr niceAgentOf(GstElement* webrtc) {
    GstObject* rawIce = nullptr;
    g_object_get(webrtc, "ice-agent", &rawIce, nullptr);
    const GstObjectPtr ice(rawIce);
    if (!ice || !hasProperty(ice.get(), "agent")) {
        return nullptr;
    }
    GObject* agent = nullptr;
    g_object_get(ice.get(), "agent", &agent, nullptr);
    return GObjectPtr(agent);
}

void configureIce(GstElement* webrtc, const WebRtcBinSettings& settings,
                  QStringList& refusedAddresses) {
    bool stunSet = false;
    for (const IceServer& server : settings.iceServers) {
        for (const QString& url : server.urls) {
            const QByteArray gstUrl =
                webrtcBinIceUrl(url, server.username, server.credential).toUtf8();
            if (gstUrl.startsWith("stun://")) {
                // libnice takes a single STUN server: the first one listed.
                if (!stunSet) {
                    g_object_set(webrtc, "stun-server", gstUrl.constData(), nullptr);
                    stunSet = true;
                }
            } else if (gstUrl.startsWith("turn")) {
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", gstUrl.constData(), &added);
            }
        }
    }

    GstObject* rawIce = nullptr;
    g_object_get(webrtc, "ice-agent", &rawIce, nullptr);
    const GstObjectPtr ice(rawIce);
    if (!ice) {
        return;
    }
    if (hasProperty(ice.get(), "ice-tcp")) {
        g_object_set(ice.get(), "ice-tcp", FALSE, nullptr);
    }
    // libnice looks for UPnP gateways by default (SSDP multicast on every interface):
    // no use for the addresses given here, and traffic that should not leave.
    if (const GObjectPtr agent = niceAgentOf(webrtc); agent && hasProperty(agent.get(), "upnp")) {
        g_object_set(agent.get(), "upnp", FALSE, nullptr);
    }
    for (const QString& address : settings.localAddresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address", address.toUtf8().constData(),
                              &added);
        if (!added) {
            refusedAddresses.append(address);
        }
    }
}

}  // namespace

WebRtcBin::WebRtcBin(const WebRtcBinSettings& settings, ErrorHandler onError)
    : onError_(std::make_unique<ErrorHandler>(std::move(onError))) {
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
    if (settings.zeroLatency) {
        g_object_set(webrtc_, "latency", 0u, nullptr);
    }
    configureIce(webrtc_, settings, refusedAddresses_);
    if (settings.keepaliveChecks) {
        enableKeepaliveChecks();
    }

    const GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), &WebRtcBin::onBusMessage, onError_.get(), nullptr);
    busHandlerSet_ = true;
}

WebRtcBin::~WebRtcBin() {
    stop();
}

GObjectPtr WebRtcBin::niceAgent() const {
    return niceAgentOf(webrtc_);
}

void WebRtcBin::enableKeepaliveChecks() {
    if (const GObjectPtr agent = niceAgent();
        agent && hasProperty(agent.get(), "keepalive-conncheck")) {
        g_object_set(agent.get(), "keepalive-conncheck", TRUE, nullptr);
    }
}

bool WebRtcBin::start() {
    return !stopped_ &&
           gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void WebRtcBin::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    *stopping_ = true;
    releaseBlockedSctpSenders(pipeline_.get());
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    if (busHandlerSet_) {
        const GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        busHandlerSet_ = false;
    }
}

void WebRtcBin::discardPad(GstPad* pad) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) {
        return;
    }
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_.get()), sink);
    const GstPadPtr sinkPad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, sinkPad.get());
    gst_element_sync_state_with_parent(sink);
    // webrtcbin unlinks and drops the pad when its track goes: the sink goes with it.
    g_signal_connect_data(
        pad, "unlinked", G_CALLBACK(&WebRtcBin::onDiscardedPadUnlinked),
        new std::shared_ptr<std::atomic<bool>>(stopping_),
        [](gpointer data, GClosure*) {
            delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
        },
        GConnectFlags{});
}

void WebRtcBin::onDiscardedPadUnlinked(GstPad*, GstPad* sinkPad, gpointer data) {
    const auto& stopping = *static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
    if (*stopping) {
        return;
    }
    const GstElementPtr sink(gst_pad_get_parent_element(sinkPad));
    if (!sink) {
        return;
    }
    // Not here: the thread that unlinks may hold webrtcbin's locks, and a state change
    // from it could wait on them.
    gst_element_call_async(
        sink.get(),
        [](GstElement* element, gpointer flag) {
            if (**static_cast<std::shared_ptr<std::atomic<bool>>*>(flag)) {
                return;
            }
            const GstObjectPtr parent(gst_object_get_parent(GST_OBJECT(element)));
            if (!parent) {
                return;
            }
            gst_element_set_locked_state(element, TRUE);
            gst_element_set_state(element, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(parent.get()), element);
        },
        new std::shared_ptr<std::atomic<bool>>(stopping),
        [](gpointer flag) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(flag); });
}

GstBusSyncReply WebRtcBin::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        const GErrorPtr error(raw);
        const auto* onError = static_cast<const ErrorHandler*>(data);
        if (*onError) {
            (*onError)(QString::fromUtf8(error ? error->message : "unknown error"),
                       QString::fromUtf8(GST_MESSAGE_SRC_NAME(message)));
        }
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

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

QString sdpText(const GstSDPMessage* sdp) {
    const GCharPtr text(gst_sdp_message_as_text(sdp));
    return QString::fromUtf8(text.get());
}

const GstStructure* promiseReply(GstPromise* promise, QString& error) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        error = QStringLiteral("webrtcbin did not reply");
        return nullptr;
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        const GErrorPtr gerror(raw);
        error = QString::fromUtf8(gerror ? gerror->message : "unknown error");
        return nullptr;
    }
    return reply;
}

QString webrtcBinIceUrl(const QString& url, const QString& username, const QString& credential) {
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return {};
    }
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
    }
    if (rest.isEmpty()) {
        return {};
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

}  // namespace quorva::gst
