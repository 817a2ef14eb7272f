// A local video track: the screen share, captured from its creation on.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace quorva::livekit {

namespace media {
class RtpStream;
}
namespace detail {
class MediaPublisher;
}

/// What a published video track sends now, as the path allows.
struct VideoSendingStats {
    /// The encoder's target rate, frame rate and frame size.
    int bitrateBps = 0;
    int framesPerSecond = 0;
    QSize sizePx;
    /// Rounds of feedback about the path so far, and how many of them included
    /// transport-wide feedback from the receiving server.
    int feedbackRounds = 0;
    int transportFeedbackRounds = 0;
};

/// Made by Room::createScreenShareTrack; published by LocalParticipant::publishTrack.
/// Thread: the room's thread.
class LocalVideoTrack {
public:
    LocalVideoTrack(QString cid, QString name, QSize sizePx, int maxBitrate,
                    std::unique_ptr<media::RtpStream> stream);
    ~LocalVideoTrack();
    LocalVideoTrack(const LocalVideoTrack&) = delete;
    LocalVideoTrack& operator=(const LocalVideoTrack&) = delete;

    /// The client's id of the track (the track id of its SDP msid).
    const QString& cid() const { return cid_; }
    const QString& name() const { return name_; }
    /// The size of the encoded frames.
    QSize sizePx() const { return sizePx_; }
    int maxBitrate() const { return maxBitrate_; }
    /// The server's id once published; empty before.
    const QString& sid() const { return sid_; }
    /// The capture; null once stopped.
    media::RtpStream* stream() const { return stream_.get(); }
    /// Empty unless published and capturing.
    std::optional<VideoSendingStats> sendingStats() const;

    /// Unpublishes the track if it is published (renegotiating the publisher) and stops
    /// the capture. Never throws; a second call does nothing.
    QCoro::Task<> stop();

private:
    friend class detail::MediaPublisher;
    QString cid_;
    QString name_;
    QSize sizePx_;
    int maxBitrate_ = 0;
    QString sid_;
    QPointer<detail::MediaPublisher> publisher_;
    std::unique_ptr<media::RtpStream> stream_;
};

}  // namespace quorva::livekit
