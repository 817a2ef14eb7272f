// A capture-and-encode pipeline whose output is RTP, handed to whatever sends it on.
#pragma once

#include "bitrate_controller.h"
#include "gst_handles.h"
#include "main_thread_gate.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorva::livekit::media {

class FrameGate;

/// A random RTP synchronisation source, never 0.
quint32 newSsrc();

/// One running pipeline: a capture source, an encoder named "encoder", a payloader and an
/// appsink named "rtp-out". Its RTP packets go to the outlet (an appsrc in another
/// pipeline, usually the publisher's webrtcbin) or are dropped while there is none.
///
/// Thread: construct, call and destroy on one Qt thread; its signals come on that thread.
/// GStreamer's threads reach this object only through a MainThreadGate; the outlet and
/// key-frame requests are safe from any thread.
class RtpStream : public QObject {
    Q_OBJECT
public:
    /// `rtpCaps`: the caps of the packets (what a sender advertises). `gate`, if any, is
    /// told of key-frame requests so the next frame is encoded whatever it shows.
    RtpStream(gst::GstElementPtr pipeline, QString rtpCaps, std::shared_ptr<FrameGate> gate = {},
              QObject* parent = nullptr);
    ~RtpStream() override;

    /// Sets the pipeline playing on a pool thread (the capture may wait for its device)
    /// and completes when it plays. Throws MediaError when it refuses or when this
    /// object was destroyed first; that stops the pipeline once the state change ends.
    QCoro::Task<> start();
    /// Completes once the first packet came out; throws MediaError when the pipeline
    /// failed first or nothing came within `timeout`.
    QCoro::Task<> waitFlowing(std::chrono::milliseconds timeout);

    /// The caps of its RTP packets, with their ssrc.
    const QString& rtpCaps() const { return rtpCaps_; }
    /// From now on packets go to `appsrc` (a reference is kept); null: nowhere.
    void setOutlet(GstElement* appsrc);
    /// Asks the encoder for a key frame. Thread: any, also after this object is gone.
    std::function<void()> keyframeRequester() const;
    /// An element of the pipeline by name (tests and the benchmark look inside).
    gst::GstElementPtr element(const char* name) const;
    GstElement* pipeline() const { return pipeline_.get(); }

    /// How the stream's encoding follows a target sending rate (set by its maker).
    using Adapter = std::function<EncodingLevel(int bps)>;
    void setAdapter(Adapter adapter) { adapter_ = std::move(adapter); }
    /// Encodes for a target sending rate from now on; a stream without an adapter
    /// ignores it.
    void adaptTo(int bps);
    /// What the last adaptTo chose; empty before it or without an adapter.
    const std::optional<EncodingLevel>& encoding() const { return encoding_; }

signals:
    /// The first packet came out.
    void flowing();
    /// The pipeline stopped with an error; `reason` says which.
    void failed(const QString& reason);
    /// After flowing() or failed(), whichever came.
    void settled();

public:
    /// What GStreamer's threads share with this object (internal).
    struct Core;

private:
    friend struct Core;
    void onFirstPacket();
    void onError(const QString& reason);

    gst::GstElementPtr pipeline_;
    QString rtpCaps_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<gst::MainThreadGate> threadGate_;
    bool flowing_ = false;
    QString error_;
    Adapter adapter_;
    std::optional<EncodingLevel> encoding_;
};

}  // namespace quorva::livekit::media
