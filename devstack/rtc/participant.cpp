/*
 * Runs one participant's session: its signalling socket, its publisher and subscriber
 * PeerConnections, its published tracks, its subscriptions and its data. Frames arrive through
 * handleFrame and are dispatched by type. Replies and server messages go out through sendSignal,
 * which stays silent while the signal is lost. start must come first: it sends the join response
 * and creates both transports. A session ends either by losing its signal, which can be resumed
 * once the subscriber has connected, or through closeWith, which reports gone once. Subscriber
 * offers are serialised: one is in flight at a time, and later changes are folded into one
 * renegotiation after the answer.
 */
#include "rtc/participant.h"

#include "http/log_text.h"
#include "rtc/bounded_json.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <utility>
#include <variant>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcParticipant, "quorva.devstack.participant")

namespace {

// ASCII uppercasing byte by byte, so that claim names such as "agent" or "screen_share" match
// protobuf enum names.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// An empty kind or one that names no enum value falls back to STANDARD.
livekit::ParticipantInfo::Kind kindFromClaim(const std::string& kind) {
    livekit::ParticipantInfo::Kind parsed = livekit::ParticipantInfo::STANDARD;
    if (!kind.empty() && livekit::ParticipantInfo::Kind_Parse(upper(kind), &parsed)) {
        return parsed;
    }
    return livekit::ParticipantInfo::STANDARD;
}

/// Longer client ids (track cids, sids) are not written back in a refusal; real ones are
/// a few dozen characters.
constexpr std::size_t maxEchoedIdBytes = 256;

// Wall-clock milliseconds for pong timestamps, separate from the injected clock_ that drives
// time-outs.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

Participant::Participant(QString sid, AccessClaims claims, ClientDetails client,
                         std::unique_ptr<SignalChannel> signal, PeerTransportFactory transports,
                         SignalTiming timing, Clock clock)
    : sid_(std::move(sid)),
      claims_(std::move(claims)),
      client_(std::move(client)),
      timing_(timing),
      clock_(std::move(clock)),
      joinedAt_(clock_()),
      transportFactory_(std::move(transports)) {
    // The server's own view of the sender for data forwarding; applyUpdate keeps its two flags in
    // step with later permission changes.
    dataSender_ = DataSender{claims_.identity, sid_.toStdString(), claims_.video.canPublishData,
                             claims_.video.hidden};
    attachSignal(std::move(signal));
}

Participant::~Participant() = default;

// Replacing a socket first disconnects the old one, so its closed signal does not count as a loss,
// and then closes it with goingAway.
void Participant::attachSignal(std::unique_ptr<SignalChannel> signal) {
    if (signal_) {
        // The old socket may be inside one of its own signals.
        signal_->disconnect(this);
        signal_->close(SignalCloseReason::goingAway);
        // release then deleteLater hands the old socket to the event loop, so it is not destroyed
        // while it may still be emitting.
        signal_.release()->deleteLater();
    }
    signal_ = std::move(signal);
    connect(signal_.get(), &SignalChannel::frameReceived, this, &Participant::handleFrame);
    connect(signal_.get(), &SignalChannel::unsupportedFrame, this, [this] {
        qCInfo(lcParticipant) << sid_ << "sent a frame that is not binary protobuf; closing";
        closeWith(SignalCloseReason::protocolError, livekit::SIGNAL_CLOSE);
    });
    connect(signal_.get(), &SignalChannel::closed, this, [this] {
        // A close after gone or after a loss is already handled; otherwise the client closing its
        // socket counts as a normal, non-resume loss.
        if (!goneReported_ && !signalLost_) {
            loseSignal(SignalCloseReason::normal, false);
        }
    });
}

// Runs at most once per loss: later calls return until resume clears signalLost_, and none run
// after gone.
void Participant::loseSignal(SignalCloseReason closeReason, bool toldToResume) {
    if (goneReported_ || signalLost_) {
        return;
    }
    // The first subscriber connection sets everConnected_; before it, a loss ends the session
    // instead.
    if (!everConnected_) {
        // Nothing to resume: a client that never connected its transport joins anew.
        closeWith(closeReason, livekit::SIGNAL_CLOSE);
        return;
    }
    // Clearing heardAt_ stops dropIfSilent while there is no socket to hear from.
    heardAt_.reset();
    signalLost_ = true;
    signal_->disconnect(this);
    signal_->close(closeReason);
    qCInfo(lcParticipant) << sid_ << "lost its signalling connection; it may resume";
    emit signalLost(toldToResume);
}

// signalLost_ is cleared before the reconnect response is sent, since sendSignal drops everything
// while it is set; the ping clock then restarts.
void Participant::resume(std::unique_ptr<SignalChannel> signal,
                         const livekit::ReconnectResponse& response) {
    attachSignal(std::move(signal));
    signalLost_ = false;
    livekit::SignalResponse reconnect;
    *reconnect.mutable_reconnect() = response;
    sendSignal(reconnect);
    heardAt_ = clock_();
}

void Participant::restartSubscriberIce() {
    if (!subscriber_) {
        return;
    }
    // The new subscriber offer restarts ICE. One the client never answered (it went
    // into the lost socket, or came too late) is sent again first.
    subscriber_->restartIce();
    // An offer still waiting for its answer is resent as it was, and the restart becomes a
    // renegotiation once that answer arrives; with none waiting, a fresh offer is made now.
    if (offerInFlight_ && unansweredOffer_) {
        iceRestartPending_ = true;
        sendSignal(*unansweredOffer_);
        return;
    }
    renegotiate();
}

void Participant::handleSyncState(const livekit::SyncState& state) {
    // What the client believes it is subscribed to counts for a participant that chooses
    // its subscriptions; published tracks and data channels are kept here as they were.
    if (client_.autoSubscribe || !state.has_subscription()) {
        return;
    }
    // Flat track sids and per-participant lists are merged into one list; an empty result emits
    // nothing.
    std::vector<std::string> trackSids(state.subscription().track_sids().begin(),
                                       state.subscription().track_sids().end());
    for (const auto& tracks : state.subscription().participant_tracks()) {
        trackSids.insert(trackSids.end(), tracks.track_sids().begin(), tracks.track_sids().end());
    }
    if (!trackSids.empty()) {
        emit subscriptionRequested(trackSids, state.subscription().subscribe());
    }
}

// Built afresh on each call from the current claims, state and publications; handleAddTrack and
// applyUpdate use its permission as the rule for what may be published.
livekit::ParticipantInfo Participant::info() const {
    livekit::ParticipantInfo info;
    info.set_sid(sid_.toStdString());
    info.set_identity(claims_.identity);
    info.set_name(claims_.name);
    info.set_metadata(claims_.metadata);
    info.set_state(state_);
    const auto joinedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(joinedAt_.time_since_epoch()).count();
    // Seconds and milliseconds from the same value: 1234567 ms gives joined_at 1234 and
    // joined_at_ms 1234567.
    info.set_joined_at(joinedMs / 1000);
    info.set_joined_at_ms(joinedMs);
    info.set_version(version_);
    info.set_kind(kindFromClaim(claims_.kind));
    info.set_client_protocol(client_.clientProtocol);
    for (const auto capability : client_.capabilities) {
        info.add_capabilities(capability);
    }
    for (const auto& [key, value] : claims_.attributes) {
        (*info.mutable_attributes())[key] = value;
    }
    livekit::ParticipantPermission& permission = *info.mutable_permission();
    permission.set_can_subscribe(claims_.video.canSubscribe);
    permission.set_can_publish(claims_.video.canPublish);
    permission.set_can_publish_data(claims_.video.canPublishData);
    permission.set_hidden(claims_.video.hidden);
    permission.set_can_update_metadata(claims_.video.canUpdateOwnMetadata);
    permission.set_agent(info.kind() == livekit::ParticipantInfo::AGENT);
    for (const auto& source : claims_.video.canPublishSources) {
        // Source names that do not parse as a TrackSource are left out of the permission.
        livekit::TrackSource parsed = livekit::UNKNOWN;
        if (livekit::TrackSource_Parse(upper(source), &parsed)) {
            permission.add_can_publish_sources(parsed);
        }
    }
    if (state_ == livekit::ParticipantInfo::DISCONNECTED) {
        info.set_disconnect_reason(disconnectReason_);
    }
    for (const livekit::TrackInfo& track : tracks_.published()) {
        *info.add_tracks() = track;
    }
    // Counts as a publisher only while at least one track is published.
    info.set_is_publisher(info.tracks_size() > 0);
    return info;
}

// The version never moves backwards: 3 after 5 keeps 5, while the state is set anyway.
void Participant::setState(livekit::ParticipantInfo::State state, std::uint32_t version) {
    state_ = state;
    version_ = std::max(version_, version);
}

void Participant::setVersion(std::uint32_t version) {
    version_ = std::max(version_, version);
}

void Participant::setDisconnected(livekit::DisconnectReason reason, std::uint32_t version) {
    disconnectReason_ = reason;
    setState(livekit::ParticipantInfo::DISCONNECTED, version);
}

// Sends the join response first, then creates both transports and wires their signals. Tracks
// already in the room are added as subscriptions before the first renegotiation makes the initial
// subscriber offer.
void Participant::start(const livekit::JoinResponse& join,
                        const std::vector<ForwardedTrack>& tracks) {
    livekit::SignalResponse response;
    *response.mutable_join() = join;
    sendSignal(response);
    // The ping time-out starts counting from the join response.
    heardAt_ = clock_();

    publisher_ = transportFactory_(PeerRole::publisher);
    subscriber_ = transportFactory_(PeerRole::subscriber);

    connect(publisher_.get(), &PeerTransport::localAnswer, this, &Participant::answerOffer);
    connect(subscriber_.get(), &PeerTransport::localOffer, this, &Participant::sendOffer);
    connect(publisher_.get(), &PeerTransport::localCandidate, this,
            [this](const IceCandidate& c) { sendTrickle(c, livekit::PUBLISHER); });
    connect(subscriber_.get(), &PeerTransport::localCandidate, this,
            [this](const IceCandidate& c) { sendTrickle(c, livekit::SUBSCRIBER); });
    connect(publisher_.get(), &PeerTransport::dataReceived, this, &Participant::dataPublished);
    // The low mark is set before dataDrained is connected, so the first drain signal already uses
    // it.
    subscriber_->setUnsentDataLowMark(dataLowMark_);
    connect(subscriber_.get(), &PeerTransport::unsentDataLow, this, &Participant::dataDrained);
    // Only the subscriber's first connection counts, and it is what makes a later signal loss
    // resumable.
    connect(subscriber_.get(), &PeerTransport::stateChanged, this, [this](TransportState state) {
        if (state == TransportState::connected && !everConnected_) {
            everConnected_ = true;
            emit connected();
        }
    });
    for (PeerTransport* transport : {publisher_.get(), subscriber_.get()}) {
        if (client_.disableIceLite) {
            transport->disableIceLite();
        }
        // A transport failure ends the session with MEDIA_FAILURE and cannot be resumed.
        connect(transport, &PeerTransport::failed, this, [this](const QString& reason) {
            qCWarning(lcParticipant) << sid_ << "PeerConnection failed:" << reason;
            closeWith(SignalCloseReason::goingAway, livekit::MEDIA_FAILURE);
        });
        // LiveKit's server asks the client to resume once ICE failed, and keeps the
        // participant a little longer for it.
        connect(transport, &PeerTransport::silent, this, [this] {
            // Ignored once the session is over or already waiting to resume.
            if (goneReported_ || signalLost_) {
                return;
            }
            qCInfo(lcParticipant) << sid_
                                  << "heard nothing on a PeerConnection; asking it to resume";
            sendLeaveAndClose(livekit::MEDIA_FAILURE, livekit::LeaveRequest::RESUME);
        });
    }
    for (const ForwardedTrack& track : tracks) {
        addSubscription(track);
    }
    renegotiate();
}

void Participant::sendOffer(const QString& sdp, quint32 id) {
    qCDebug(lcParticipant).noquote() << sid_ << "subscriber offer" << id << "\n" << sdp;
    livekit::SignalResponse offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp(sdp.toStdString());
    offer.mutable_offer()->set_id(id);
    // Maps each media section of the offer to the forwarded track it carries, so the client can
    // match them.
    for (const auto& [mid, trackSid] : subscriber_->forwardedTrackMids()) {
        (*offer.mutable_offer()->mutable_mid_to_track_id())[mid] = trackSid;
    }
    // Kept until the answer so restartSubscriberIce can resend it and the answer handler can
    // announce its tracks.
    unansweredOffer_ = offer;
    sendSignal(offer);
}

// One offer at a time: a call while one is in flight only sets renegotiationNeeded_, which the
// answer handler turns into the next offer, so three calls during one exchange yield one further
// offer.
void Participant::renegotiate() {
    if (!subscriber_) {
        return;  // start() makes the first offer
    }
    if (offerInFlight_) {
        renegotiationNeeded_ = true;
        return;
    }
    offerInFlight_ = true;
    renegotiationNeeded_ = false;
    subscriber_->createOffer();
}

// Selects the published track's feed on the publisher transport by mid and by audio or video kind;
// nothing before start.
std::shared_ptr<MediaFeed> Participant::mediaFeed(const livekit::TrackInfo& track) {
    if (!publisher_) {
        return nullptr;
    }
    return publisher_->mediaFeed(QString::fromStdString(track.mid()), track.type() == livekit::AUDIO
                                                                          ? MediaKind::audio
                                                                          : MediaKind::video);
}

// Refused before start, without subscribe permission, without a feed, or for a track already
// subscribed; the result tells the caller whether a renegotiation is needed.
bool Participant::addSubscription(const ForwardedTrack& track) {
    if (!subscriber_ || !claims_.video.canSubscribe || !track.feed ||
        std::find(subscribedTracks_.begin(), subscribedTracks_.end(), track.trackSid) !=
            subscribedTracks_.end()) {
        return false;
    }
    subscribedTracks_.push_back(track.trackSid);
    subscriber_->addForwardedTrack(track);
    return true;
}

// A track is announced once, and only while it is still subscribed.
void Participant::announceAnsweredTracks(const livekit::SessionDescription& offer) {
    for (const auto& [mid, sid] : offer.mid_to_track_id()) {
        const QString trackSid = QString::fromStdString(sid);
        if (std::find(subscribedTracks_.begin(), subscribedTracks_.end(), trackSid) !=
                subscribedTracks_.end() &&
            std::find(answeredTracks_.begin(), answeredTracks_.end(), trackSid) ==
                answeredTracks_.end()) {
            answeredTracks_.push_back(trackSid);
            emit subscriptionAnswered(trackSid);
        }
    }
}

void Participant::subscribe(const ForwardedTrack& track) {
    if (addSubscription(track)) {
        renegotiate();
    }
}

// Also forgets that the track was answered, so a later resubscription is announced again.
void Participant::unsubscribe(const QString& trackSid) {
    const auto it = std::find(subscribedTracks_.begin(), subscribedTracks_.end(), trackSid);
    if (it == subscribedTracks_.end()) {
        return;
    }
    subscribedTracks_.erase(it);
    std::erase(answeredTracks_, trackSid);
    // subscriber_ exists here, since addSubscription records a track only after start.
    subscriber_->removeForwardedTrack(trackSid);
    renegotiate();
}

// Returns nothing for a track that is not published, otherwise the track as it is after the
// change. The client and the room hear of it only when the change reaches the published state.
std::optional<livekit::TrackInfo> Participant::setMutedByServer(const std::string& trackSid,
                                                                bool muted) {
    const auto published = tracks_.published();
    const auto track = std::find_if(published.begin(), published.end(),
                                    [&](const auto& t) { return t.sid() == trackSid; });
    if (track == published.end()) {
        return std::nullopt;
    }
    if (tracks_.setMuted(trackSid, muted) == TrackPublications::MuteChange::published) {
        livekit::SignalResponse response;
        response.mutable_mute()->set_sid(trackSid);
        response.mutable_mute()->set_muted(muted);
        sendSignal(response);
        emit tracksChanged();
    }
    for (const auto& now : tracks_.published()) {
        if (now.sid() == trackSid) {
            return now;
        }
    }
    return std::nullopt;
}

// Empty name or metadata keep the old values, and an empty attribute value deletes that key. A
// permission, when present, replaces the grant's flags and sources as a whole.
void Participant::applyUpdate(const livekit::UpdateParticipantRequest& request) {
    if (!request.name().empty()) {
        claims_.name = request.name();
    }
    if (!request.metadata().empty()) {
        claims_.metadata = request.metadata();
    }
    for (const auto& [key, value] : request.attributes()) {
        if (value.empty()) {
            claims_.attributes.erase(key);
        } else {
            claims_.attributes[key] = value;
        }
    }
    if (!request.has_permission()) {
        return;
    }
    const livekit::ParticipantPermission& permission = request.permission();
    VideoGrant& grant = claims_.video;
    grant.canSubscribe = permission.can_subscribe();
    grant.canPublish = permission.can_publish();
    grant.canPublishData = permission.can_publish_data();
    grant.hidden = permission.hidden();
    grant.canUpdateOwnMetadata = permission.can_update_metadata();
    grant.canPublishSources.clear();
    for (const int source : permission.can_publish_sources()) {
        // Enum names are lower-cased to the claim form, SCREEN_SHARE to screen_share, which info()
        // upper-cases again.
        std::string name = livekit::TrackSource_Name(static_cast<livekit::TrackSource>(source));
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        grant.canPublishSources.push_back(std::move(name));
    }
    dataSender_.canPublishData = grant.canPublishData;
    dataSender_.hidden = grant.hidden;

    if (!grant.canSubscribe) {
        // Iterates over a copy because unsubscribe erases from subscribedTracks_.
        for (const QString& trackSid : std::vector<QString>(subscribedTracks_)) {
            unsubscribe(trackSid);
        }
    }
    // Published tracks that the new permission no longer allows are withdrawn, and the client is
    // told of each one.
    const std::vector<livekit::TrackInfo> revoked = tracks_.revokeNotAllowed(info().permission());
    for (const auto& track : revoked) {
        livekit::SignalResponse response;
        response.mutable_track_unpublished()->set_track_sid(track.sid());
        sendSignal(response);
    }
    if (!revoked.empty()) {
        emit tracksChanged();
        for (const auto& track : revoked) {
            emit trackUnpublished(track);
        }
    }
}

// Tells the client that a subscription to the track cannot be made, and why.
void Participant::refuseSubscription(const std::string& trackSid,
                                     livekit::SubscriptionError error) {
    livekit::SignalResponse response;
    response.mutable_subscription_response()->set_track_sid(trackSid);
    response.mutable_subscription_response()->set_err(error);
    sendSignal(response);
}

void Participant::sendSignal(const livekit::SignalResponse& response) {
    if (signalLost_) {
        return;  // the client hears of the present state when it resumes
    }
    // Sized to the exact serialised length, so the buffer needs no initialisation.
    QByteArray frame(static_cast<qsizetype>(response.ByteSizeLong()), Qt::Uninitialized);
    response.SerializeToArray(frame.data(), static_cast<int>(frame.size()));
    signal_->send(frame);
}

// Queues the packet first and then checks the backlog; going over maxUnsentDataBytes_ disconnects
// this receiver instead of letting its queue grow.
void Participant::sendData(DataChannelKind kind, const QByteArray& packet) {
    if (!subscriber_ || goneReported_) {
        return;
    }
    subscriber_->sendData(kind, packet);
    if (const qint64 unsent = subscriber_->unsentDataBytes(); unsent > maxUnsentDataBytes_) {
        qCInfo(lcParticipant) << sid_ << "leaves" << unsent
                              << "bytes of data unsent (its channel is not open or it does not"
                                 " read); disconnecting";
        sendLeaveAndClose(livekit::MEDIA_FAILURE, livekit::LeaveRequest::DISCONNECT);
    }
}

// A high mark of zero turns backlog detection off.
bool Participant::dataBacklogged() const {
    return subscriber_ && dataHighMark_ > 0 && subscriber_->unsentDataBytes() > dataHighMark_;
}

void Participant::pauseDataReading(bool paused) {
    if (publisher_) {
        publisher_->pauseDataReading(paused);
    }
}

// can_reconnect is true for every action but DISCONNECT. RESUME turns the session into a lost
// signal that waits to resume; any other action ends it with the given reason.
void Participant::sendLeaveAndClose(livekit::DisconnectReason reason,
                                    livekit::LeaveRequest::Action action) {
    livekit::SignalResponse leave;
    leave.mutable_leave()->set_reason(reason);
    leave.mutable_leave()->set_action(action);
    leave.mutable_leave()->set_can_reconnect(action != livekit::LeaveRequest::DISCONNECT);
    sendSignal(leave);
    if (action == livekit::LeaveRequest::RESUME) {
        loseSignal(SignalCloseReason::normal, true);
        return;
    }
    closeWith(SignalCloseReason::normal, reason);
}

void Participant::dropSignal() {
    loseSignal(SignalCloseReason::goingAway, false);
}

std::optional<ForwardedPacket> Participant::prepareForwarding(DataChannelKind kind,
                                                              const QByteArray& bytes) {
    return forwarder_.prepare(bytes, kind, dataSender_);
}

// Nothing happens while heardAt_ is unset, which covers the time before start, after a loss and
// after close. With a pingTimeout of 15 s, a participant last heard 14 s ago stays.
bool Participant::dropIfSilent(TimePoint now) {
    if (!heardAt_ || now - *heardAt_ < timing_.pingTimeout) {
        return false;
    }
    qCInfo(lcParticipant) << sid_ << "sent nothing within the ping time-out; closing";
    loseSignal(SignalCloseReason::goingAway, false);
    return true;
}

// gone is emitted only once however often this runs, while the socket is closed on every call.
void Participant::closeWith(SignalCloseReason closeReason, livekit::DisconnectReason reason) {
    heardAt_.reset();
    if (!goneReported_) {
        goneReported_ = true;
        emit gone(reason);
    }
    signal_->close(closeReason);
}

void Participant::handleFrame(const QByteArray& frame) {
    // Frames that arrive after the session ended are ignored.
    if (goneReported_) {
        return;
    }
    livekit::SignalRequest request;
    if (!request.ParseFromArray(frame.constData(), static_cast<int>(frame.size()))) {
        qCInfo(lcParticipant) << sid_ << "sent a malformed signal frame; closing";
        closeWith(SignalCloseReason::protocolError, livekit::SIGNAL_CLOSE);
        return;
    }
    // Any well-formed frame counts as a sign of life for the ping time-out, not only pings.
    heardAt_ = clock_();
    switch (request.message_case()) {
        case livekit::SignalRequest::kOffer:
            handleOffer(request.offer());
            break;
        case livekit::SignalRequest::kAnswer:
            // An answer ends the in-flight offer; a queued change or a pending ICE restart starts
            // the next offer before the tracks of the answered offer are announced.
            if (subscriber_ && request.answer().type() == "answer") {
                subscriber_->applyAnswer(QString::fromStdString(request.answer().sdp()));
                offerInFlight_ = false;
                const auto answered = std::exchange(unansweredOffer_, std::nullopt);
                if (renegotiationNeeded_ || iceRestartPending_) {
                    iceRestartPending_ = false;
                    renegotiate();
                }
                if (answered) {
                    announceAnsweredTracks(answered->offer());
                }
            }
            break;
        case livekit::SignalRequest::kTrickle:
            handleTrickle(request.trickle());
            break;
        case livekit::SignalRequest::kAddTrack:
            handleAddTrack(request.add_track());
            break;
        case livekit::SignalRequest::kMute:
            handleMute(request.mute());
            break;
        case livekit::SignalRequest::kSyncState:
            handleSyncState(request.sync_state());
            break;
        case livekit::SignalRequest::kLeave:
            // A client leave ends the session without resume.
            closeWith(SignalCloseReason::normal, livekit::CLIENT_INITIATED);
            break;
        case livekit::SignalRequest::kPing: {
            livekit::SignalResponse pong;
            // The pong carries the server's wall-clock time in milliseconds.
            pong.set_pong(nowMs());
            sendSignal(pong);
            break;
        }
        case livekit::SignalRequest::kPingReq: {
            livekit::SignalResponse pong;
            // Echoes the client's ping timestamp so that it can measure the round trip.
            pong.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
            pong.mutable_pong_resp()->set_timestamp(nowMs());
            sendSignal(pong);
            break;
        }
        case livekit::SignalRequest::kSubscription: {
            std::vector<std::string> trackSids(request.subscription().track_sids().begin(),
                                               request.subscription().track_sids().end());
            for (const auto& tracks : request.subscription().participant_tracks()) {
                trackSids.insert(trackSids.end(), tracks.track_sids().begin(),
                                 tracks.track_sids().end());
            }
            qCInfo(lcParticipant) << sid_
                                  << (request.subscription().subscribe() ? "subscribes to"
                                                                         : "unsubscribes from")
                                  << trackSids.size() << "tracks";
            emit subscriptionRequested(trackSids, request.subscription().subscribe());
            break;
        }
        default:
            // Track settings are accepted and change nothing: every subscriber receives
            // full quality. Metadata and the rest are not served here.
            break;
    }
}

// Keeps at most four pending offers by dropping the first entries; an offer that reuses an id
// replaces the earlier one.
void Participant::handleOffer(const livekit::SessionDescription& offer) {
    if (!publisher_ || offer.type() != "offer") {
        return;
    }
    const QString sdp = QString::fromStdString(offer.sdp());
    // Only the newest offers can still be answered; older ones are forgotten.
    constexpr std::size_t keptOffers = 4;
    while (pendingOffers_.size() >= keptOffers) {
        pendingOffers_.erase(pendingOffers_.begin());
    }
    PendingOffer& pending = pendingOffers_[offer.id()];
    pending.sections = parseSdpMediaSections(sdp);
    pending.midToTrackId = {offer.mid_to_track_id().begin(), offer.mid_to_track_id().end()};
    publisher_->applyOffer(sdp, offer.id());
}

// The answer is sent even for an id no longer pending; only a pending one updates the
// publications, by comparing its offer sections with the answer's.
void Participant::answerOffer(const QString& sdp, quint32 id) {
    qCDebug(lcParticipant).noquote() << sid_ << "publisher answer" << id << "\n" << sdp;
    livekit::SignalResponse answer;
    answer.mutable_answer()->set_type("answer");
    answer.mutable_answer()->set_sdp(sdp.toStdString());
    answer.mutable_answer()->set_id(id);
    sendSignal(answer);

    const auto offer = pendingOffers_.find(id);
    if (offer == pendingOffers_.end()) {
        return;
    }
    // Removed before the publications change, so each offer is applied once.
    const PendingOffer negotiated = std::move(offer->second);
    pendingOffers_.erase(offer);
    const TrackPublications::Changes changes = tracks_.applyNegotiation(
        negotiated.sections, parseSdpMediaSections(sdp), negotiated.midToTrackId);
    if (changes.empty()) {
        return;
    }
    for (const auto& track : changes.unpublished) {
        qCInfo(lcParticipant) << sid_ << "unpublished" << track.sid().c_str();
    }
    for (const auto& track : changes.published) {
        qCInfo(lcParticipant) << sid_ << "published" << track.sid().c_str()
                              << loggable(track.mime_type()) << "mid" << loggable(track.mid());
    }
    // tracksChanged comes before the individual unpublished and published signals.
    emit tracksChanged();
    for (const auto& track : changes.unpublished) {
        emit trackUnpublished(track);
    }
    for (const auto& track : changes.published) {
        emit trackPublished(track);
    }
}

// Whether the track may be published is decided against the participant's current permission.
void Participant::handleAddTrack(const livekit::AddTrackRequest& request) {
    const auto result = tracks_.add(request, info().permission());
    if (const auto* track = std::get_if<livekit::TrackInfo>(&result)) {
        livekit::SignalResponse response;
        response.mutable_track_published()->set_cid(request.cid());
        *response.mutable_track_published()->mutable_track() = *track;
        sendSignal(response);
        return;
    }
    const auto reason = std::get<TrackPublications::Refusal>(result);
    qCInfo(lcParticipant) << sid_ << "may not publish track" << loggable(request.cid()) << ":"
                          << livekit::RequestResponse::Reason_Name(reason).c_str();
    // The refusal names the request by what identifies it, never by the whole request:
    // a client that asks again and again must not make the server write its bytes back.
    livekit::SignalResponse response;
    response.mutable_request_response()->set_reason(reason);
    livekit::AddTrackRequest& refused = *response.mutable_request_response()->mutable_add_track();
    if (request.cid().size() <= maxEchoedIdBytes) {
        refused.set_cid(request.cid());
    }
    refused.set_type(request.type());
    refused.set_source(request.source());
    sendSignal(response);
}

void Participant::handleMute(const livekit::MuteTrackRequest& request) {
    // Only an unknown sid is answered with a refusal; a change that is still pending or changes
    // nothing is silent.
    switch (tracks_.setMuted(request.sid(), request.muted())) {
        case TrackPublications::MuteChange::notFound: {
            livekit::SignalResponse response;
            response.mutable_request_response()->set_reason(livekit::RequestResponse::NOT_FOUND);
            livekit::MuteTrackRequest& refused =
                *response.mutable_request_response()->mutable_mute();
            if (request.sid().size() <= maxEchoedIdBytes) {
                refused.set_sid(request.sid());
            }
            refused.set_muted(request.muted());
            sendSignal(response);
            break;
        }
        case TrackPublications::MuteChange::published:
            emit tracksChanged();
            break;
        case TrackPublications::MuteChange::unchanged:
        case TrackPublications::MuteChange::pending:
            break;
    }
}

void Participant::handleTrickle(const livekit::TrickleRequest& trickle) {
    // Candidates go to the transport that the target names; anything but SUBSCRIBER goes to the
    // publisher.
    PeerTransport* transport =
        trickle.target() == livekit::SUBSCRIBER ? subscriber_.get() : publisher_.get();
    if (!transport) {
        return;
    }
    // Bad JSON or a value that is not an object is ignored rather than treated as a protocol
    // error.
    const auto document = parseBoundedJson(trickle.candidateinit());
    if (!document || !document->is_object()) {
        return;
    }
    const nlohmann::json& init = *document;
    const auto candidate = init.find("candidate");
    const auto mLineIndex = init.find("sdpMLineIndex");
    const auto mid = init.find("sdpMid");
    if (candidate == init.end() || !candidate->is_string() ||
        candidate->get<std::string>().empty()) {
        return;  // end of candidates
    }
    IceCandidate parsed;
    parsed.candidate = QString::fromStdString(candidate->get<std::string>());
    if (mid != init.end() && mid->is_string()) {
        parsed.sdpMid = QString::fromStdString(mid->get<std::string>());
    }
    // Taken only as an unsigned integer below 1024, so the cast to int cannot overflow.
    if (mLineIndex != init.end() && mLineIndex->is_number_unsigned() &&
        mLineIndex->get<std::uint64_t>() < 1024) {
        parsed.sdpMLineIndex = static_cast<int>(mLineIndex->get<std::uint64_t>());
    }
    transport->addRemoteCandidate(parsed);
}

void Participant::sendTrickle(const IceCandidate& candidate, livekit::SignalTarget target) {
    const nlohmann::json init = {{"candidate", candidate.candidate.toStdString()},
                                 {"sdpMid", candidate.sdpMid.toStdString()},
                                 {"sdpMLineIndex", candidate.sdpMLineIndex}};
    livekit::SignalResponse response;
    // error_handler_t::replace substitutes invalid UTF-8 rather than throwing from dump.
    response.mutable_trickle()->set_candidateinit(
        init.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    response.mutable_trickle()->set_target(target);
    sendSignal(response);
}

}  // namespace quorva::devstack
