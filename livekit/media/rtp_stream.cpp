#include "rtp_stream.h"

#include "frame_gate.h"
#include "media_error.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <qcoro/qcorosignal.h>
#include <QPointer>
#include <QRandomGenerator>

#include <atomic>
#include <mutex>

namespace quorva::livekit::media {

quint32 newSsrc() {
    return QRandomGenerator::global()->bounded(1U, 0xffffffffU);
}

struct RtpStream::Core {
    std::mutex mutex;
    gst::GstElementPtr outlet;
    gst::GstElementPtr encoder;
    std::shared_ptr<FrameGate> gate;
    std::shared_ptr<gst::MainThreadGate> threadGate;
    RtpStream* owner = nullptr;
    std::atomic<bool> firstSeen{false};
    QString firstError;  // guarded by mutex

    void postFirstPacket() {
        threadGate->post([owner = owner] { owner->onFirstPacket(); });
    }
    void postError(QString text) {
        threadGate->post([owner = owner, text = std::move(text)] { owner->onError(text); });
    }

    void requestKeyframe() {
        if (gate) {
            gate->passNext();
        }
        const gst::GstPadPtr pad(encoder ? gst_element_get_static_pad(encoder.get(), "src")
                                         : nullptr);
        if (pad) {
            gst_pad_send_event(pad.get(), gst_video_event_new_upstream_force_key_unit(
                                              GST_CLOCK_TIME_NONE, TRUE, 0));
        }
    }
};

namespace {

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    auto* core = static_cast<std::shared_ptr<RtpStream::Core>*>(data)->get();
    const gst::GstSamplePtr sample(gst_app_sink_pull_sample(sink));
    if (!sample) {
        return GST_FLOW_OK;
    }
    if (!core->firstSeen.exchange(true)) {
        core->postFirstPacket();
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    gst::GstElementPtr outlet;
    {
        const std::lock_guard lock(core->mutex);
        if (core->outlet) {
            outlet.reset(GST_ELEMENT(gst_object_ref(core->outlet.get())));
        }
    }
    if (outlet && buffer) {
        // A refused push (the outlet's pipeline is stopping) only loses this packet.
        gst_app_src_push_buffer(GST_APP_SRC(outlet.get()), gst_buffer_ref(buffer));
    }
    return GST_FLOW_OK;
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* core = static_cast<std::shared_ptr<RtpStream::Core>*>(data)->get();
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        const gst::GErrorPtr error(raw);
        QString text = QString::fromUtf8(error ? error->message : "unknown error");
        {
            const std::lock_guard lock(core->mutex);
            if (core->firstError.isEmpty()) {
                core->firstError = text;
            }
        }
        core->postError(std::move(text));
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void deleteCore(gpointer data) {
    delete static_cast<std::shared_ptr<RtpStream::Core>*>(data);
}

}  // namespace

RtpStream::RtpStream(gst::GstElementPtr pipeline, QString rtpCaps, std::shared_ptr<FrameGate> gate,
                     QObject* parent)
    : QObject(parent),
      pipeline_(std::move(pipeline)),
      rtpCaps_(std::move(rtpCaps)),
      core_(std::make_shared<Core>()),
      threadGate_(std::make_shared<gst::MainThreadGate>(this)) {
    core_->gate = std::move(gate);
    core_->threadGate = threadGate_;
    core_->owner = this;
    core_->encoder = element("encoder");
    const gst::GstElementPtr sink = element("rtp-out");
    if (!sink || !GST_IS_APP_SINK(sink.get())) {
        throw MediaError("the media pipeline has no RTP output");
    }
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                               new std::shared_ptr<Core>(core_), &deleteCore);
    const gst::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), &onBusMessage, new std::shared_ptr<Core>(core_),
                             &deleteCore);
}

RtpStream::~RtpStream() {
    threadGate_->close();
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    const gst::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    // The appsink's callbacks hold the core; they go with the pipeline.
    const gst::GstElementPtr sink = element("rtp-out");
    if (sink) {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &none, nullptr, nullptr);
    }
    setOutlet(nullptr);
}

void RtpStream::start() {
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QString reason;
        {
            const std::lock_guard lock(core_->mutex);
            reason = core_->firstError;
        }
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        throw MediaError("the capture pipeline refused to start" +
                         (reason.isEmpty() ? std::string() : ": " + reason.toStdString()));
    }
}

QCoro::Task<> RtpStream::waitFlowing(std::chrono::milliseconds timeout) {
    const QPointer<RtpStream> self(this);
    if (!flowing_ && error_.isEmpty()) {
        auto settledOrTimedOut = qCoro(this, &RtpStream::settled, timeout);
        co_await std::move(settledOrTimedOut);
    }
    if (!self) {
        throw MediaError("the capture was stopped");
    }
    if (!error_.isEmpty()) {
        throw MediaError(error_.toStdString());
    }
    if (!flowing_) {
        throw MediaError("the capture produced nothing within " + std::to_string(timeout.count()) +
                         " ms");
    }
}

void RtpStream::setOutlet(GstElement* appsrc) {
    const std::lock_guard lock(core_->mutex);
    core_->outlet.reset(appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr);
}

std::function<void()> RtpStream::keyframeRequester() const {
    return [core = core_] { core->requestKeyframe(); };
}

gst::GstElementPtr RtpStream::element(const char* name) const {
    return gst::GstElementPtr(gst_bin_get_by_name(GST_BIN(pipeline_.get()), name));
}

void RtpStream::adaptTo(int bps) {
    if (adapter_) {
        encoding_ = adapter_(bps);
    }
}

void RtpStream::onFirstPacket() {
    flowing_ = true;
    emit flowing();
    emit settled();
}

void RtpStream::onError(const QString& reason) {
    if (!error_.isEmpty()) {
        return;
    }
    error_ = reason;
    emit failed(reason);
    emit settled();
}

}  // namespace quorva::livekit::media
