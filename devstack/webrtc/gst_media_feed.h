// The media of one published track on GStreamer, carried from its publisher's
// PeerConnection to every subscriber's.
#pragma once

#include "gst_handles.h"
#include "rtc/peer_transport.h"

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace quorva::devstack {

/// The GStreamer side of one published track: the publisher's pipeline depayloads the
/// section's RTP (no decoding) into an appsink; every frame goes to the appsrc of each
/// subscriber pipeline, which payloads it again for its own PeerConnection. Keyframe
/// requests travel the other way, as an upstream force-key-unit event that webrtcbin
/// turns into a PLI to the publisher.
/// Thread: any; frames arrive on the publisher's streaming thread.
class GstMediaFeed : public MediaFeed, public std::enable_shared_from_this<GstMediaFeed> {
public:
    explicit GstMediaFeed(MediaKind kind);
    ~GstMediaFeed() override;

    MediaKind kind() const { return kind_; }

    /// Publisher: links `pad` (a webrtcbin source pad carrying this section's RTP) to a
    /// depayloader and an appsink added to `pipeline`. Returns false when the pad's
    /// codec is not one this server forwards (VP8, Opus); the caller discards it then.
    bool attachSource(GstElement* pipeline, GstPad* pad);
    /// Publisher: no more frames, and keyframe requests go nowhere.
    void detachSource();

    /// Subscriber: starts and stops pushing frames to `appsrc`. A new subscriber asks
    /// for a keyframe at once.
    void addSink(GstElement* appsrc);
    void removeSink(GstElement* appsrc);

    /// Asks the publisher for a keyframe, at most once per minKeyFrameInterval.
    void requestKeyFrame();
    static constexpr std::chrono::milliseconds minKeyFrameInterval{250};

    /// RTP caps a subscriber section of this kind offers (payload type included).
    static GstCaps* subscriberCaps(MediaKind kind);
    /// The payloader a subscriber pipeline puts between appsrc and webrtcbin.
    static GstElement* makePayloader(MediaKind kind);

private:
    void push(GstSample* sample);

    struct CapsUnref {
        void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
    };
    using PadPtr = std::unique_ptr<GstPad, gst::GstObjectUnref>;
    using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

    const MediaKind kind_;
    std::mutex mutex_;
    /// The appsink's sink pad: keyframe requests start there.
    PadPtr sourcePad_;
    /// The caps of the last frame, given to every appsrc.
    CapsPtr caps_;
    std::vector<gst::GstElementPtr> sinks_;
    std::chrono::steady_clock::time_point lastKeyFrameRequest_{};
};

}  // namespace quorva::devstack
