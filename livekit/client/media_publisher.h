// The local participant's media on the publisher PeerConnection: publishing tracks
// (add-track request, the server's confirmation, a send-only transceiver, renegotiation),
// unpublishing them, and the microphone switch.
#pragma once

#include <livekit_models.pb.h>
#include <livekit_rtc.pb.h>

#include <qcoro/qcorotask.h>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quorva::livekit {
class LocalVideoTrack;
namespace media {
class RtpStream;
}
}  // namespace quorva::livekit

namespace quorva::livekit::detail {

class PeerConnection;
class SendRateAdapter;
class TrackSender;
struct MediaPublisherWaiting;

/// Thread: the room's thread; every task completes there. The room tells it of the
/// server's track confirmations and answers, and lets it mark up each publisher offer.
class MediaPublisher : public QObject {
    Q_OBJECT
public:
    struct Settings {
        /// gst-launch description of the microphone's source; empty: the default device.
        QString microphoneSource;
        std::chrono::milliseconds publishTimeout{10'000};
        std::chrono::milliseconds negotiationTimeout{10'000};
        std::chrono::milliseconds microphoneStartTimeout{5'000};
    };

    MediaPublisher(PeerConnection* publisher,
                   std::function<void(const ::livekit::SignalRequest&)> send, Settings settings,
                   QObject* parent = nullptr);
    ~MediaPublisher() override;

    /// Publishes the screen-share track. Throws RoomError (or media::MediaError).
    QCoro::Task<> publishVideo(std::shared_ptr<LocalVideoTrack> track);
    /// Stops sending `cid` and renegotiates. Never throws.
    QCoro::Task<> unpublish(QString cid);
    /// The first "on" starts the default input device and publishes it; "off" mutes
    /// (silence, and the server is told); "on" again unmutes. Throws media::MediaError
    /// when the device cannot start, RoomError when publishing fails.
    QCoro::Task<> setMicrophoneEnabled(bool enabled);

    void onTrackPublished(const ::livekit::TrackPublishedResponse& published);
    /// A refused request: a refused add_track ends its publish at once with the reason.
    void onRequestResponse(const ::livekit::RequestResponse& response);
    void onAnswer();
    /// Offers again after the signal connection was resumed, within the negotiation
    /// guard: a negotiation under way when the connection dropped may have lost its offer,
    /// so it is offered again and the one answer ends both. Add-track requests still
    /// unanswered are sent again first, each under a new cid: the request or its answer
    /// may have been lost, and a server that got it would queue a repeated cid as a second
    /// track (the first stays pending there, with nothing ever sent on it). True once the
    /// server answered; never throws.
    QCoro::Task<bool> offerAfterResume();
    /// Publishing and negotiating give up at `deadline` too (a recovery's end); Forever
    /// lifts it.
    void setDeadline(QDeadlineTimer deadline) { deadline_ = deadline; }
    /// The server muted (or unmuted) one of our tracks. A muted track sends nothing
    /// (the microphone: silence); the server does not switch the microphone back on.
    void onServerMute(const QString& sid, bool muted);
    /// Names each sending section's track (msid and mid_to_track_id) in a publisher offer.
    void annotateOffer(::livekit::SessionDescription& offer) const;

    /// The microphone is published and switched on.
    bool microphoneOn() const { return microphone_ && !microphoneStarting_ && !microphoneMuted_; }
    /// The tracks being sent, as the server confirmed them (a resumed session names them).
    std::vector<::livekit::TrackPublishedResponse> sendingTracks() const;
    /// What makes a published video track's encoding follow the path; null for other
    /// tracks.
    SendRateAdapter* rateAdapter(const QString& cid) const;
    /// Lets go of every track's capture, so a new publisher can take them over; the
    /// microphone's capture ends with this object.
    void releaseStreams();

signals:
    /// The server muted the microphone: it no longer carries the user's voice.
    void microphoneSwitchedOff();

private:
    struct Publication {
        QString cid;
        QString sid;
        std::unique_ptr<TrackSender> sender;
        QPointer<media::RtpStream> stream;
        ::livekit::TrackInfo info;
        bool mutedByServer = false;
        /// Video: the stream's encoding follows the path.
        std::unique_ptr<SendRateAdapter> rate;
    };
    struct Refusal {
        std::string cid;
        std::string reason;
    };

    struct Published {
        QString sid;
        QString cid;  ///< the cid the server confirmed (a resume may have changed it)
    };
    /// An add-track request sent and not answered yet.
    struct Unanswered {
        ::livekit::AddTrackRequest request;
        int sends = 1;
    };

    /// add_track, the confirmation, the sender and the offer.
    QCoro::Task<Published> publish(::livekit::AddTrackRequest request, media::RtpStream* stream);
    void sendAddTrack(const ::livekit::AddTrackRequest& request);
    QCoro::Task<> negotiate();
    /// Resumes at the next change (a confirmation, an answer, the end of a negotiation or
    /// of this object) or after `timeout`.
    QCoro::Task<> waitForChange(std::chrono::milliseconds timeout);
    void sendMute(const QString& sid, bool muted);
    /// Awaits one stage of the microphone's start; a failure ends the start.
    QCoro::Task<> microphoneStep(QCoro::Task<> step);
    /// `limit` from now, or the deadline when that comes first.
    QDeadlineTimer until(std::chrono::milliseconds limit) const;

    QPointer<PeerConnection> publisher_;
    std::function<void(const ::livekit::SignalRequest&)> send_;
    Settings settings_;
    std::vector<Publication> publications_;
    std::vector<::livekit::TrackPublishedResponse> confirmations_;
    std::vector<Refusal> refusals_;
    /// By the key that their publish() knows them by.
    std::map<quint64, Unanswered> unanswered_;
    quint64 lastRequestKey_ = 0;
    std::unique_ptr<MediaPublisherWaiting> waiting_;
    bool negotiating_ = false;
    bool answered_ = false;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};

    std::unique_ptr<media::RtpStream> microphone_;
    QString microphoneSid_;
    bool microphoneStarting_ = false;
    bool microphoneMuted_ = false;
};

}  // namespace quorva::livekit::detail
