/*
 * Publishes local audio and video over the publisher PeerConnection. publish() sends an AddTrack
 * request, waits for the server's confirmation or refusal, adds a TrackSender and renegotiates
 * before the capture feeds it. Signal handlers only record what arrived and wake waiters through
 * the shared Notifier, so each coroutine rechecks its state in a loop and checks the shared alive
 * flag after every suspension. Negotiations run one at a time under negotiating_, and
 * annotateOffer names each sending track in every outgoing offer.
 */
#include "media_publisher.h"

#include "errors.h"
#include "local_video_track.h"
#include "peer_connection.h"
#include "send_rate_adapter.h"
#include "track_sender.h"

#include "media_error.h"
#include "microphone_stream.h"
#include "rtp_stream.h"
#include "video_fit.h"

#include <qcoro/qcorosignal.h>
#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace quorva::livekit::detail {

namespace proto = ::livekit;

namespace {

/// What waiting coroutines listen to; it outlives the publisher, so a waiter is always
/// woken, also when the room goes away under it.
class Notifier : public QObject {
    Q_OBJECT
public:
    /// Wakes every waiter from the event loop, at most one wake-up pending at a time: a
    /// waiter's queued wake-up is always delivered before the next emission, which a
    /// signal awaiter needs (it does not survive a second queued call after resuming).
    void notify() {
        // While a wake-up is queued, further calls add nothing; the queued emission already wakes
        // every waiter listening then.
        if (pending_) {
            return;
        }
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before emitting, so a waiter that resumes and notifies again queues a
                // fresh wake-up.
                pending_ = false;
                emit changed();
            },
            Qt::QueuedConnection);
    }
signals:
    void changed();

private:
    bool pending_ = false;
};

// A random UUID without braces; offerAfterResume draws a new one for each re-sent request.
QString newCid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

/// `sdp` with the m-sections whose mid is a key of `tracks` naming that track in their
/// msid (also in the older a=ssrc msid form). webrtcbin offers every section after the
/// first as "bundle-only" with port 0, which servers may read as a rejected section;
/// those sections get port 9 instead, as browsers offer them under max-bundle.
QString withTrackIds(const QString& sdp, const std::vector<std::pair<QString, QString>>& tracks) {
    // Split on CRLF and joined the same way, so a trailing CRLF survives as an empty last line of
    // the final section.
    const QStringList lines = sdp.split(QStringLiteral("\r\n"));
    QStringList out;
    // Sections are buffered until their mid is known.
    QStringList section;
    // Emits one buffered section: first finds its a=mid and the cid mapped to it, then copies its
    // lines, rewriting only when a cid was found; the session part before the first m= line has no
    // mid and passes unchanged.
    const auto flush = [&] {
        QString cid;
        for (const QString& line : section) {
            if (line.startsWith(QLatin1String("a=mid:"))) {
                const QString mid = line.mid(6).trimmed();
                for (const auto& [trackMid, trackCid] : tracks) {
                    if (trackMid == mid) {
                        cid = trackCid;
                    }
                }
            }
        }
        for (const QString& line : section) {
            // Existing msid and bundle-only lines are dropped; the cid's own msid line is written
            // after a=mid below.
            if (!cid.isEmpty() && (line.startsWith(QLatin1String("a=msid:")) ||
                                   line == QLatin1String("a=bundle-only"))) {
                continue;
            }
            // A matched section on port 0, e.g. "m=video 0 UDP/TLS/RTP/SAVPF 96", goes out as
            // "m=video 9 UDP/TLS/RTP/SAVPF 96".
            if (!cid.isEmpty() && line.startsWith(QLatin1String("m=")) &&
                line.section(QLatin1Char(' '), 1, 1) == QLatin1String("0")) {
                QStringList fields = line.split(QLatin1Char(' '));
                fields[1] = QStringLiteral("9");
                out.append(fields.join(QLatin1Char(' ')));
                continue;
            }
            // "a=ssrc:1234 msid:s t" keeps its ssrc part and becomes "a=ssrc:1234 msid:<cid>
            // <cid>".
            if (!cid.isEmpty() && line.startsWith(QLatin1String("a=ssrc:")) &&
                line.contains(QLatin1String(" msid:"))) {
                out.append(line.left(line.indexOf(QLatin1String(" msid:"))) +
                           QStringLiteral(" msid:%1 %1").arg(cid));
                continue;
            }
            out.append(line);
            if (!cid.isEmpty() && line.startsWith(QLatin1String("a=mid:"))) {
                out.append(QStringLiteral("a=msid:%1 %1").arg(cid));
            }
        }
        section.clear();
    };
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            flush();
        }
        section.append(line);
    }
    flush();
    return out.join(QStringLiteral("\r\n"));
}

/// The mid of the m-section that sends RTP from `ssrc`; empty when there is none.
QString midOfSsrc(const QString& sdp, quint32 ssrc) {
    // The trailing space keeps ssrc 12 from matching a line of ssrc 123.
    const QString ssrcLine = QStringLiteral("a=ssrc:%1 ").arg(ssrc);
    QString mid;
    bool found = false;
    for (const QString& line : sdp.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("m="))) {
            // The section with the ssrc has ended, so mid holds its a=mid, whether that came
            // before or after the ssrc line.
            if (found) {
                break;
            }
            mid.clear();
        } else if (line.startsWith(QLatin1String("a=mid:"))) {
            mid = line.mid(6).trimmed();
        } else if (line.startsWith(ssrcLine)) {
            found = true;
        }
    }
    return found ? mid : QString();
}

}  // namespace

// Copied into running coroutines: alive turns false when the publisher is destroyed, and the
// notifier stays valid while any waiter holds it.
struct MediaPublisherWaiting {
    std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

MediaPublisher::MediaPublisher(PeerConnection* publisher,
                               std::function<void(const proto::SignalRequest&)> send,
                               Settings settings, QObject* parent)
    : QObject(parent),
      publisher_(publisher),
      send_(std::move(send)),
      settings_(std::move(settings)),
      waiting_(std::make_unique<MediaPublisherWaiting>()) {}

// alive is cleared before anything else, so no coroutine resumed later reads this object's
// members, and streams are detached before their senders go.
MediaPublisher::~MediaPublisher() {
    *waiting_->alive = false;
    releaseStreams();
    // Waiters resume from the event loop, see that the room is gone and give up.
    waiting_->notifier->notify();
}

// Resumes on the next changed() or after the timeout; callers cannot tell which and recheck their
// own state.
QCoro::Task<> MediaPublisher::waitForChange(std::chrono::milliseconds timeout) {
    auto notifier = waiting_->notifier;
    auto changed = qCoro(notifier.get(), &Notifier::changed, timeout);
    co_await std::move(changed);
}

QCoro::Task<> MediaPublisher::publishVideo(std::shared_ptr<LocalVideoTrack> track) {
    if (!track || !track->stream()) {
        throw RoomError("the track was stopped");
    }
    proto::AddTrackRequest request;
    request.set_cid(track->cid().toStdString());
    request.set_name(track->name().toStdString());
    request.set_type(proto::VIDEO);
    request.set_source(proto::SCREEN_SHARE);
    request.set_width(static_cast<quint32>(track->sizePx().width()));
    request.set_height(static_cast<quint32>(track->sizePx().height()));
    // One HIGH layer at the full track size and the track's maximum bitrate.
    proto::VideoLayer& layer = *request.add_layers();
    layer.set_quality(proto::HIGH);
    layer.set_width(request.width());
    layer.set_height(request.height());
    layer.set_bitrate(static_cast<quint32>(track->maxBitrate()));
    auto publishing = publish(std::move(request), track->stream());
    const Published published = co_await std::move(publishing);
    // The cid comes from the result because a resume may have re-sent the request under a new one.
    track->sid_ = published.sid;
    track->cid_ = published.cid;
    track->publisher_ = this;
}

void MediaPublisher::sendAddTrack(const proto::AddTrackRequest& request) {
    proto::SignalRequest message;
    *message.mutable_add_track() = request;
    send_(message);
}

QCoro::Task<MediaPublisher::Published> MediaPublisher::publish(proto::AddTrackRequest request,
                                                               media::RtpStream* stream) {
    // Held across every suspension: once the publisher is destroyed, only this copy of the flag
    // may be read.
    const auto alive = waiting_->alive;
    if (!publisher_) {
        throw RoomError("the room is not connected");
    }
    // Each call has its own key; the entry counts sends, so a resend under a new cid is noticed
    // below.
    const quint64 key = ++lastRequestKey_;
    unanswered_[key] = {request, 1};
    sendAddTrack(request);

    const std::string kind = request.type() == proto::AUDIO ? "audio" : "video";
    QDeadlineTimer confirmBy = until(settings_.publishTimeout);
    int sends = 1;
    std::string cid;
    std::optional<proto::TrackPublishedResponse> confirmation;
    while (true) {
        // A resume may have sent the request again, under a new cid: its own wait.
        const Unanswered& pending = unanswered_.at(key);
        cid = pending.request.cid();
        // A resend by offerAfterResume raised sends: the confirmation deadline restarts from now
        // and the new cid is looked for.
        if (pending.sends != sends) {
            sends = pending.sends;
            confirmBy = until(settings_.publishTimeout);
        }
        // A refusal is checked before a confirmation for the same cid; each match is consumed so
        // it is not found again.
        const auto refused = std::find_if(refusals_.begin(), refusals_.end(),
                                          [&](const Refusal& r) { return r.cid == cid; });
        if (refused != refusals_.end()) {
            const std::string reason = refused->reason;
            refusals_.erase(refused);
            unanswered_.erase(key);
            throw RoomError("the LiveKit server refused to publish the " + kind +
                            " track: " + reason);
        }
        const auto found = std::find_if(confirmations_.begin(), confirmations_.end(),
                                        [&](const auto& c) { return c.cid() == cid; });
        if (found != confirmations_.end()) {
            confirmation = *found;
            confirmations_.erase(found);
            unanswered_.erase(key);
            break;
        }
        // Ends early when deadline_ expires, since until() takes the earlier of the two; a 20 000
        // ms publishTimeout prints as "within 20 s".
        const auto left = std::chrono::milliseconds(confirmBy.remainingTime());
        if (left <= std::chrono::milliseconds(0)) {
            unanswered_.erase(key);
            throw RoomError("the LiveKit server did not confirm the " + kind + " track within " +
                            std::to_string(settings_.publishTimeout.count() / 1000) +
                            " s or before the connection's recovery ended");
        }
        auto wait = waitForChange(left);
        co_await std::move(wait);
        if (!*alive) {
            throw RoomError("the room disconnected while publishing");
        }
    }
    if (!publisher_) {
        throw RoomError("the room disconnected while publishing");
    }
    // The sender is created only after the confirmation and listed in publications_ before
    // negotiating, so the offer made in negotiate() can contain its section.
    auto sender =
        std::make_unique<TrackSender>(*publisher_, stream->rtpCaps(), stream->keyframeRequester());
    GstElement* outlet = sender->appsrc();
    const QString sid = QString::fromStdString(confirmation->track().sid());
    const QString trackCid = QString::fromStdString(cid);
    publications_.push_back(
        {trackCid, sid, std::move(sender), stream, confirmation->track(), false, nullptr});
    try {
        auto negotiation = negotiate();
        co_await std::move(negotiation);
    } catch (const RoomError&) {
        // publications_ is touched only while the publisher lives, and the entry is found by cid
        // since iterators may be stale.
        if (*alive) {
            std::erase_if(publications_, [&](const Publication& p) { return p.cid == trackCid; });
        }
        throw;
    }
    // Packets flow only once the section is negotiated: held back before, they would
    // reach the receiver late and in a burst. The receiver starts from a key frame.
    const QPointer<media::RtpStream> live(stream);
    // Null when the stream was destroyed during the negotiation; nothing is wired then.
    if (live) {
        live->setOutlet(outlet);
        live->keyframeRequester()();
        const auto published =
            std::find_if(publications_.begin(), publications_.end(),
                         [&](const Publication& p) { return p.cid == trackCid; });
        if (request.type() == proto::VIDEO && publisher_ && published != publications_.end()) {
            published->rate = std::make_unique<SendRateAdapter>(
                publisher_->webrtcbin(), published->sender->ssrc(), live.data());
        }
    }
    co_return Published{sid, trackCid};
}

QCoro::Task<> MediaPublisher::negotiate() {
    const auto alive = waiting_->alive;
    // Negotiations are serialized: a caller waits until the running one drops negotiating_ and
    // notifies. Each wait lasts at most the negotiation timeout, at least 1 ms, and repeats; only
    // deadline_ expiring or the publisher's destruction ends it with an error.
    while (negotiating_) {
        if (deadline_.hasExpired()) {
            throw RoomError("the connection's recovery ended while negotiating");
        }
        auto wait = waitForChange(
            std::max(std::chrono::milliseconds(until(settings_.negotiationTimeout).remainingTime()),
                     std::chrono::milliseconds(1)));
        co_await std::move(wait);
        if (!*alive) {
            throw RoomError("the room disconnected while negotiating");
        }
    }
    if (!publisher_) {
        throw RoomError("the room is not connected");
    }
    negotiating_ = true;
    // Reset before the offer, so only an answer arriving after it counts.
    answered_ = false;
    publisher_->createOffer();
    const QDeadlineTimer answerBy = until(settings_.negotiationTimeout);
    while (!answered_) {
        const auto left = std::chrono::milliseconds(answerBy.remainingTime());
        if (left <= std::chrono::milliseconds(0)) {
            // The guard is released and waiters are woken before throwing; otherwise every later
            // negotiation would keep waiting until deadline_.
            negotiating_ = false;
            waiting_->notifier->notify();
            throw RoomError("the LiveKit server did not answer the publisher's offer within " +
                            std::to_string(settings_.negotiationTimeout.count() / 1000) +
                            " s or before the connection's recovery ended");
        }
        auto wait = waitForChange(left);
        co_await std::move(wait);
        if (!*alive) {
            throw RoomError("the room disconnected while negotiating");
        }
    }
    negotiating_ = false;
    waiting_->notifier->notify();
}

QCoro::Task<> MediaPublisher::unpublish(QString cid) {
    const auto alive = waiting_->alive;
    const auto find = [this, &cid] {
        return std::find_if(publications_.begin(), publications_.end(),
                            [&](const Publication& p) { return p.cid == cid; });
    };
    auto it = find();
    if (it == publications_.end()) {
        co_return;
    }
    // The capture stops feeding the sender, and the sender stops, before the renegotiation.
    if (it->stream) {
        it->stream->setOutlet(nullptr);
    }
    it->sender->stopSending();
    try {
        auto negotiation = negotiate();
        co_await std::move(negotiation);
    } catch (const RoomError&) {
        // The room went or the server did not answer: the track is gone from here anyway.
    }
    if (!*alive) {
        co_return;
    }
    // Searched again because publications_ may have changed during the suspension, invalidating
    // the old iterator.
    it = find();
    if (it != publications_.end()) {
        publications_.erase(it);
    }
}

QCoro::Task<> MediaPublisher::setMicrophoneEnabled(bool enabled) {
    const auto alive = waiting_->alive;
    // A second call during startup is refused rather than starting another stream.
    if (microphoneStarting_) {
        throw RoomError("the microphone is still being switched on");
    }
    // With a stream running, enabling or disabling only flips the mute of its "volume" element and
    // tells the server; a call matching the current state does nothing.
    if (microphone_) {
        if (microphoneMuted_ == !enabled) {
            co_return;
        }
        const gst::GstElementPtr volume = microphone_->element("volume");
        if (volume) {
            g_object_set(volume.get(), "mute", enabled ? FALSE : TRUE, nullptr);
        }
        microphoneMuted_ = !enabled;
        sendMute(microphoneSid_, !enabled);
        co_return;
    }
    if (!enabled) {
        co_return;
    }

    microphoneStarting_ = true;
    std::unique_ptr<media::RtpStream> stream;
    try {
        const QString source = settings_.microphoneSource.isEmpty()
                                   ? media::defaultMicrophoneSource()
                                   : settings_.microphoneSource;
        stream = media::createMicrophoneStream(source);
    } catch (const media::MediaError& error) {
        microphoneStarting_ = false;
        throw media::MediaError(std::string("the microphone could not start: ") + error.what());
    }
    auto starting = microphoneStep(stream->start());
    co_await std::move(starting);
    // The flow wait is bounded by the start timeout or deadline_, whichever is earlier, clamped at
    // zero so it is never negative.
    auto flowing = microphoneStep(stream->waitFlowing(
        std::max(std::chrono::milliseconds(until(settings_.microphoneStartTimeout).remainingTime()),
                 std::chrono::milliseconds(0))));
    co_await std::move(flowing);

    proto::AddTrackRequest request;
    request.set_cid(newCid().toStdString());
    request.set_name("microphone");
    request.set_type(proto::AUDIO);
    request.set_source(proto::MICROPHONE);
    media::RtpStream* raw = stream.get();
    // Owned here before publishing, since publish() keeps only the raw pointer across its
    // suspensions.
    microphone_ = std::move(stream);
    try {
        auto publishing = publish(std::move(request), raw);
        microphoneSid_ = (co_await std::move(publishing)).sid;
    } catch (...) {
        // Once the publisher is gone its members may not be touched, so nothing is reset then.
        if (*alive) {
            microphoneStarting_ = false;
            microphone_.reset();
        }
        throw;
    }
    microphoneStarting_ = false;
    microphoneMuted_ = false;
}

// Runs one startup step: a MediaError is rethrown with context and clears microphoneStarting_, but
// if the publisher was destroyed meanwhile, success and MediaError alike become RoomError.
QCoro::Task<> MediaPublisher::microphoneStep(QCoro::Task<> step) {
    const auto alive = waiting_->alive;
    std::string failure;
    try {
        co_await std::move(step);
    } catch (const media::MediaError& error) {
        failure = std::string("the microphone could not start: ") + error.what();
    }
    // Gone with the room: nothing of this object may be touched.
    if (!*alive) {
        throw RoomError("the room disconnected while the microphone started");
    }
    if (!failure.empty()) {
        microphoneStarting_ = false;
        throw media::MediaError(failure);
    }
}

void MediaPublisher::sendMute(const QString& sid, bool muted) {
    if (sid.isEmpty()) {
        return;
    }
    proto::SignalRequest message;
    message.mutable_mute()->set_sid(sid.toStdString());
    message.mutable_mute()->set_muted(muted);
    send_(message);
}

void MediaPublisher::onTrackPublished(const proto::TrackPublishedResponse& published) {
    confirmations_.push_back(published);
    waiting_->notifier->notify();
}

void MediaPublisher::onRequestResponse(const proto::RequestResponse& response) {
    // Only refusals of AddTrack requests are kept; the reason reads as the enum name, followed by
    // the server's message in parentheses when there is one.
    if (!response.has_add_track() || response.reason() == proto::RequestResponse::OK) {
        return;
    }
    std::string reason = proto::RequestResponse::Reason_Name(response.reason());
    if (!response.message().empty()) {
        reason += " (" + response.message() + ")";
    }
    refusals_.push_back({response.add_track().cid(), std::move(reason)});
    waiting_->notifier->notify();
}

void MediaPublisher::onServerMute(const QString& sid, bool muted) {
    if (sid.isEmpty()) {
        return;
    }
    // A server unmute never unmutes the microphone; a server mute mutes its volume element and
    // emits microphoneSwitchedOff, unless it is already muted.
    if (sid == microphoneSid_) {
        if (!muted) {
            // Only the user switches the microphone on; the server is told it stays off.
            if (microphoneMuted_) {
                sendMute(sid, true);
            }
            return;
        }
        if (microphoneMuted_) {
            return;
        }
        if (const gst::GstElementPtr volume =
                microphone_ ? microphone_->element("volume") : gst::GstElementPtr()) {
            g_object_set(volume.get(), "mute", TRUE, nullptr);
        }
        microphoneMuted_ = true;
        emit microphoneSwitchedOff();
        return;
    }
    for (Publication& publication : publications_) {
        // A change matching the current server state is skipped. Muting detaches the capture;
        // unmuting reattaches it and requests a key frame so the receiver can decode again, both
        // only while the stream and sender are live.
        if (publication.sid != sid || publication.mutedByServer == muted) {
            continue;
        }
        publication.mutedByServer = muted;
        if (publication.stream && publication.sender->sending()) {
            publication.stream->setOutlet(muted ? nullptr : publication.sender->appsrc());
            if (!muted) {
                publication.stream->keyframeRequester()();
            }
        }
    }
}

// Detaches each capture and forgets the stream pointers, so later unpublish or server-mute
// handling never reaches a stream.
void MediaPublisher::releaseStreams() {
    for (Publication& publication : publications_) {
        if (publication.stream) {
            publication.stream->setOutlet(nullptr);
            publication.stream = nullptr;
        }
    }
}

SendRateAdapter* MediaPublisher::rateAdapter(const QString& cid) const {
    for (const Publication& publication : publications_) {
        if (publication.cid == cid) {
            return publication.rate.get();
        }
    }
    return nullptr;
}

// One entry per publication whose sender is sending, with its cid and the track info the server
// confirmed.
std::vector<proto::TrackPublishedResponse> MediaPublisher::sendingTracks() const {
    std::vector<proto::TrackPublishedResponse> tracks;
    for (const Publication& publication : publications_) {
        if (publication.sender->sending()) {
            proto::TrackPublishedResponse& track = tracks.emplace_back();
            track.set_cid(publication.cid.toStdString());
            *track.mutable_track() = publication.info;
        }
    }
    return tracks;
}

void MediaPublisher::onAnswer() {
    answered_ = true;
    waiting_->notifier->notify();
}

// Returns whether a new offer was answered. Every unanswered AddTrack is re-sent under a fresh cid
// with its send count raised, which restarts its wait in publish().
QCoro::Task<bool> MediaPublisher::offerAfterResume() {
    const auto alive = waiting_->alive;
    if (!publisher_) {
        co_return false;
    }
    for (auto& [key, pending] : unanswered_) {
        pending.request.set_cid(newCid().toStdString());
        ++pending.sends;
        sendAddTrack(pending.request);
    }
    if (!unanswered_.empty()) {
        waiting_->notifier->notify();  // their waits start again
    }
    if (!negotiating_) {
        try {
            auto negotiation = negotiate();
            co_await std::move(negotiation);
        } catch (const RoomError&) {
            co_return false;
        }
        co_return true;
    }
    // The negotiation under way keeps the guard and ends on this offer's answer: a new
    // offer holds every section the lost one did, and only the latest offer's answer is
    // taken.
    answered_ = false;
    publisher_->createOffer();
    const QDeadlineTimer answerBy = until(settings_.negotiationTimeout);
    // Also ends when the running negotiation gives up and drops negotiating_; the result is then
    // false unless the answer came first.
    while (!answered_ && negotiating_) {
        const auto left = std::chrono::milliseconds(answerBy.remainingTime());
        if (left <= std::chrono::milliseconds(0)) {
            co_return false;
        }
        auto wait = waitForChange(left);
        co_await std::move(wait);
        if (!*alive) {
            co_return false;
        }
    }
    co_return answered_;
}

// The earlier of limit-from-now and deadline_: a 10 s limit with deadline_ 3 s away expires in 3
// s.
QDeadlineTimer MediaPublisher::until(std::chrono::milliseconds limit) const {
    const QDeadlineTimer fromNow(limit);
    return deadline_ < fromNow ? deadline_ : fromNow;
}

void MediaPublisher::annotateOffer(proto::SessionDescription& offer) const {
    const QString sdp = QString::fromStdString(offer.sdp());
    std::vector<std::pair<QString, QString>> tracks;
    for (const Publication& publication : publications_) {
        if (!publication.sender->sending()) {
            continue;
        }
        const QString mid = midOfSsrc(sdp, publication.sender->ssrc());
        if (!mid.isEmpty()) {
            tracks.emplace_back(mid, publication.cid);
            (*offer.mutable_mid_to_track_id())[mid.toStdString()] = publication.cid.toStdString();
        }
    }
    if (!tracks.empty()) {
        offer.set_sdp(withTrackIds(sdp, tracks).toStdString());
    }
}

}  // namespace quorva::livekit::detail

namespace quorva::livekit {

LocalVideoTrack::LocalVideoTrack(QString cid, QString name, QSize sizePx, int maxBitrate,
                                 std::unique_ptr<media::RtpStream> stream)
    : cid_(std::move(cid)),
      name_(std::move(name)),
      sizePx_(sizePx),
      maxBitrate_(maxBitrate),
      stream_(std::move(stream)) {}

LocalVideoTrack::~LocalVideoTrack() = default;

std::optional<VideoSendingStats> LocalVideoTrack::sendingStats() const {
    // Stats exist only while this track is published as video and still capturing.
    const detail::SendRateAdapter* rate = publisher_ ? publisher_->rateAdapter(cid_) : nullptr;
    if (!rate || !stream_) {
        return std::nullopt;
    }
    VideoSendingStats stats;
    // Until the path first says otherwise the stream keeps its configured encoding.
    const std::optional<media::EncodingLevel>& level = stream_->encoding();
    stats.bitrateBps = level ? level->bitrateBps : maxBitrate_;
    stats.framesPerSecond = level ? level->framesPerSecond : 0;
    // A reduced level reports the track size fitted within the reduced bounds; otherwise the full
    // size.
    stats.sizePx =
        level && level->reducedSize
            ? media::fitWithin(sizePx_, {media::reducedSizeWidthPx, media::reducedSizeHeightPx})
            : sizePx_;
    stats.feedbackRounds = rate->feedbackRounds();
    stats.transportFeedbackRounds = rate->transportFeedbackRounds();
    return stats;
}

QCoro::Task<> LocalVideoTrack::stop() {
    if (publisher_) {
        // publisher_ is cleared before the suspension, so a second stop() during the unpublish
        // skips it.
        const QPointer<detail::MediaPublisher> publisher = publisher_;
        publisher_ = nullptr;
        auto unpublishing = publisher->unpublish(cid_);
        co_await std::move(unpublishing);
    }
    stream_.reset();
}

}  // namespace quorva::livekit

#include "media_publisher.moc"
