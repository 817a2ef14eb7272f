// One outgoing media stream on the publisher PeerConnection.
#pragma once

#include "gst_handles.h"

#include <QString>

#include <functional>

namespace quorva::livekit::detail {

class PeerConnection;

/// An appsrc in the publisher's pipeline, linked to a send-only transceiver of its
/// webrtcbin that offers exactly the stream's codec and the header extensions its caps
/// name (`extmap-N`: the transport-wide sequence number of the screen share, which the
/// RTP session writes into the slot each packet brings). Key-frame requests that reach the
/// appsrc from the receivers (PLI/FIR) go to `requestKeyframe`.
/// Thread: the room's thread; `requestKeyframe` runs on GStreamer's threads.
class TrackSender {
public:
    /// Throws RoomError when webrtcbin refuses the stream.
    TrackSender(PeerConnection& publisher, const QString& rtpCaps,
                std::function<void()> requestKeyframe);
    /// Takes the appsrc out of the pipeline (its transceiver stays, inactive).
    ~TrackSender();
    TrackSender(const TrackSender&) = delete;
    TrackSender& operator=(const TrackSender&) = delete;

    /// Where the stream's RTP packets go.
    GstElement* appsrc() const { return appsrc_.get(); }
    /// The stream's RTP synchronisation source (from its caps); 0 when they name none.
    quint32 ssrc() const { return ssrc_; }
    /// From now on offers show the section inactive: the stream is unpublished.
    void stopSending();
    bool sending() const { return sending_; }

private:
    gst::GstElementPtr pipeline_;
    gst::GstElementPtr webrtc_;
    gst::GstElementPtr appsrc_;
    gst::GstPadPtr webrtcPad_;
    gst::GObjectPtr transceiver_;
    quint32 ssrc_ = 0;
    bool sending_ = true;
};

}  // namespace quorva::livekit::detail
