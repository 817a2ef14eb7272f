/*
 * Runs a capture pipeline whose appsink "rtp-out" hands each packet to an outlet appsrc, and
 * reports the first packet or first error back to the owner's thread. What GStreamer's threads
 * touch lives in a shared Core, held jointly by the stream, the appsink callbacks, the bus sync
 * handler and any running start, so it can outlive the stream. Those threads reach the owner only
 * by posting through the MainThreadGate, which the destructor closes first. start moves the change
 * to PLAYING onto a pool thread and counts running starts. The destructor stops the pipeline only
 * when none run; otherwise the last start to finish does.
 */
#include "rtp_stream.h"

#include "frame_gate.h"
#include "media_error.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace quorva::livekit::media {

quint32 newSsrc() {
    // The upper bound is exclusive, so values come from 1 to 0xfffffffe.
    return QRandomGenerator::global()->bounded(1U, 0xffffffffU);
}

struct RtpStream::Core {
    std::mutex mutex;
    gst::GstElementPtr outlet;
    gst::GstElementPtr encoder;
    std::shared_ptr<FrameGate> gate;
    std::shared_ptr<gst::MainThreadGate> threadGate;
    RtpStream* owner = nullptr;
    // Atomic because onNewSample reads it on a streaming thread without the mutex. exchange lets
    // only the first sample post.
    std::atomic<bool> firstSeen{false};
    // Kept so a failed start can append the bus's error text to its own message.
    QString firstError;      // guarded by mutex
    int startsRunning = 0;   // guarded by mutex
    bool ownerGone = false;  // guarded by mutex; the last start to end stops the pipeline

    void postFirstPacket() {
        // The owner is captured as a raw pointer. Delivery rests on the gate, which ~RtpStream
        // closes before anything else.
        threadGate->post([owner = owner] { owner->onFirstPacket(); });
    }
    void postError(QString text) {
        threadGate->post([owner = owner, text = std::move(text)] { owner->onError(text); });
    }

    void requestKeyframe() {
        if (gate) {
            gate->passNext();
        }
        // Without an element named "encoder", only the frame gate hears the request. The event
        // asks for all headers with the key frame.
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
    // The callback's own heap copy of the shared_ptr keeps the core alive until deleteCore, so a
    // raw pointer is enough here.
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
        // The outlet is referenced under the lock and pushed after it is released. setOutlet can
        // then swap or clear it meanwhile without a push holding the mutex.
        if (core->outlet) {
            outlet.reset(GST_ELEMENT(gst_object_ref(core->outlet.get())));
        }
    }
    if (outlet && buffer) {
        // A refused push (the outlet's pipeline is stopping) only loses this packet.
        gst_app_src_push_buffer(GST_APP_SRC(outlet.get()), gst_buffer_ref(buffer));
    }
    // OK even with no outlet: the pipeline keeps running and the packet is simply dropped.
    return GST_FLOW_OK;
}

// Runs on the posting thread. Every message is dropped here, so none queue on the bus, and each
// must be unreffed.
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

/// Stops the pipeline and lets go of the callbacks that hold the core. Thread: any.
void stopPipeline(GstElement* pipeline) {
    // The pipeline goes to NULL first so streaming threads stop. Clearing the handler and
    // callbacks then frees their copies of the core through deleteCore.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    const gst::GstBusPtr bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    const gst::GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline), "rtp-out"));
    if (sink) {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &none, nullptr, nullptr);
    }
}

/// What a start's worker holds: it may outlive the stream.
struct StartJob {
    // The pipeline carries its own reference, so the job stays usable after the stream and its
    // pipeline_ are gone.
    std::shared_ptr<RtpStream::Core> core;
    gst::GstElementPtr pipeline;
    QPromise<QString> done;  // the failure; empty when the pipeline plays
};

/// The state change to PLAYING, which may wait for a device or a PipeWire node.
/// Thread: a pool thread, never the owner's.
void runStart(StartJob& job) {
    QString failure;
    // Only FAILURE counts as a refusal; ASYNC or NO_PREROLL pass. A bus error seen before the
    // refusal is appended, e.g. "the capture pipeline refused to start: <error>".
    if (gst_element_set_state(job.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QString reason;
        {
            const std::lock_guard lock(job.core->mutex);
            reason = job.core->firstError;
        }
        gst_element_set_state(job.pipeline.get(), GST_STATE_NULL);
        failure = QStringLiteral("the capture pipeline refused to start") +
                  (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    bool stop = false;
    {
        const std::lock_guard lock(job.core->mutex);
        // The decrement and the check share the lock with the destructor's setting of ownerGone,
        // so exactly one side stops the pipeline. With two starts running at destruction, the
        // first to end leaves 1 and the second reaches 0 and stops it.
        stop = --job.core->startsRunning == 0 && job.core->ownerGone;
    }
    if (stop) {
        stopPipeline(job.pipeline.get());
    }
    // An empty result means the pipeline plays.
    job.done.addResult(failure);
    job.done.finish();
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
    // sync off pushes packets as they arrive instead of on the clock. async off keeps the sink
    // from holding up the change to PLAYING. last-sample off keeps no buffer referenced.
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
    // The gate is closed first so no posted callback runs on this dying object. The outlet is
    // cleared next so no more packets reach the other pipeline.
    threadGate_->close();
    setOutlet(nullptr);
    bool starting = false;
    {
        const std::lock_guard lock(core_->mutex);
        core_->ownerGone = true;
        starting = core_->startsRunning > 0;
    }
    // A state change cannot be cut short; stopping now would wait for it on this thread.
    if (!starting) {
        stopPipeline(pipeline_.get());
    }
}

QCoro::Task<> RtpStream::start() {
    // Tells, after the await, whether the stream was destroyed meanwhile. The job still completes
    // the future because it holds the promise.
    const QPointer<RtpStream> self(this);
    auto job = std::make_shared<StartJob>();
    job->core = core_;
    job->pipeline.reset(GST_ELEMENT(gst_object_ref(pipeline_.get())));
    QFuture<QString> done = job->done.future();
    job->done.start();
    {
        const std::lock_guard lock(core_->mutex);
        // Counted before the worker is queued, so a destructor running meanwhile already sees this
        // start as running.
        ++core_->startsRunning;
    }
    // The global pool: the application waits for it on exit, so no stop is left half done.
    QThreadPool::globalInstance()->start([job] { runStart(*job); });
    const QString failure = co_await done;
    if (!self) {
        throw MediaError("the capture was stopped");
    }
    if (!failure.isEmpty()) {
        throw MediaError(failure.toStdString());
    }
}

QCoro::Task<> RtpStream::waitFlowing(std::chrono::milliseconds timeout) {
    const QPointer<RtpStream> self(this);
    // No wait when already settled. Otherwise it resumes on settled or the timeout, e.g. 5000 ms
    // with no packet gives "the capture produced nothing within 5000 ms".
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
    // Captures the core, not this, so the requester keeps working after the stream is destroyed.
    return [core = core_] { core->requestKeyframe(); };
}

gst::GstElementPtr RtpStream::element(const char* name) const {
    // Returns a new reference, or null when no element has that name.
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
    // Comes after flowing_ is set, so a resumed waitFlowing sees it true.
    emit settled();
}

void RtpStream::onError(const QString& reason) {
    // Only the first error is reported, so failed() and this settled() fire at most once.
    if (!error_.isEmpty()) {
        return;
    }
    error_ = reason;
    emit failed(reason);
    emit settled();
}

}  // namespace quorva::livekit::media
