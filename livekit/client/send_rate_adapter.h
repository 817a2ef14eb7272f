// The screen share's sending rate: what the publisher's RTP session hears about the
// path goes to a BitrateController, and the stream encodes for its target.
#pragma once

#include "bitrate_controller.h"
#include "gst_handles.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace quorva::livekit::media {
class RtpStream;
}

namespace quorva::livekit::detail {

/// Reads the receiver reports about `ssrc` and the transport-wide feedback statistics
/// from the RTP session of a publisher's webrtcbin every `interval`, and has `stream`
/// encode for the controller's target; until the first feedback the stream keeps its
/// configured rate. Thread: the room's thread.
class SendRateAdapter : public QObject {
    Q_OBJECT
public:
    /// A steady clock; tests inject their own.
    using Clock = std::function<std::chrono::milliseconds()>;

    SendRateAdapter(GstElement* webrtcbin, quint32 ssrc, media::RtpStream* stream,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(500),
                    Clock clock = {}, QObject* parent = nullptr);

    /// Reads the session once; new feedback goes to onFeedback.
    void poll();
    /// One round of feedback: the controller's new target goes to the stream.
    void onFeedback(const media::PathFeedback& feedback);

    int targetBps() const { return controller_.targetBps(); }
    /// How many rounds of feedback arrived, and the last one.
    int feedbackRounds() const { return rounds_; }
    /// How many of them carried transport-wide feedback.
    int transportFeedbackRounds() const { return transportRounds_; }
    const std::optional<media::PathFeedback>& lastFeedback() const { return lastFeedback_; }

signals:
    /// Each round of feedback, as the controller took it.
    void fed(const media::PathFeedback& feedback);
    /// The stream encodes for a new target.
    void adapted(const media::EncodingLevel& level);

private:
    gst::GstElementPtr rtpbin_;
    quint32 ssrc_;
    QPointer<media::RtpStream> stream_;
    Clock clock_;
    QTimer timer_;
    media::BitrateController controller_;
    std::optional<media::EncodingLevel> level_;
    // What identifies the last report and statistics already used.
    std::optional<media::ReceiverReport> lastReport_;
    std::optional<quint32> lastReportRoundTrip_;
    std::optional<quint64> lastTransportPackets_;
    int rounds_ = 0;
    int transportRounds_ = 0;
    std::optional<media::PathFeedback> lastFeedback_;
};

}  // namespace quorva::livekit::detail
