// One participant of a room as the signalling server sees it: its signalling socket, its
// two PeerConnections, its tracks and what the others learn about it.
#pragma once

#include "rtc/access_token.h"
#include "rtc/data_forwarding.h"
#include "rtc/peer_transport.h"
#include "rtc/signal_channel.h"
#include "rtc/track_publications.h"
#include "rtc/wall_clock.h"

#include <livekit_room.pb.h>
#include <livekit_rtc.pb.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorva::devstack {

/// What the client said about itself in the signalling URL.
struct ClientDetails {
    int clientProtocol = 0;
    std::vector<livekit::ClientInfo::Capability> capabilities;
    /// False: the client receives only the tracks it asks for (UpdateSubscription).
    bool autoSubscribe = true;
    /// `disable_ice_lite`: full ICE even when the server runs as ICE-lite.
    bool disableIceLite = false;
};

/// Timing the server announces in its join response, which counts whole seconds: a
/// shorter value (tests use them) is announced as one second, while the server's own
/// time-out still runs on the exact value.
struct SignalTiming {
    std::chrono::milliseconds pingInterval{5'000};
    std::chrono::milliseconds pingTimeout{15'000};
};

/// How long a participant whose signalling socket is gone stays in its room for the
/// client to resume, as long as LiveKit's server keeps one.
struct DepartureTiming {
    /// The socket closed or fell silent while the transport is up. LiveKit keeps such a
    /// participant until its ICE fails (15 s with nothing received), then 5 s more.
    std::chrono::milliseconds afterSignalLoss{20'000};
    /// After the server told the client leave{RESUME}: LiveKit's clean-up delay.
    std::chrono::milliseconds afterLeaveResume{5'000};
};

/// One participant of a room: its signalling connection, its two PeerConnections and
/// what the room tells others about it. It handles the client's signal requests
/// (offer/answer, trickle, ping, leave) itself and reports data and departure to its
/// room. Thread: Qt thread only.
class Participant : public QObject {
    Q_OBJECT
public:
    Participant(QString sid, AccessClaims claims, ClientDetails client,
                std::unique_ptr<SignalChannel> signal, PeerTransportFactory transports,
                SignalTiming timing, Clock clock);
    ~Participant() override;

    const QString& sid() const { return sid_; }
    const std::string& identity() const { return claims_.identity; }
    bool hidden() const { return claims_.video.hidden; }
    const DataSender& dataSender() const { return dataSender_; }

    /// The participant as others see it. `version` never decreases.
    livekit::ParticipantInfo info() const;
    void setState(livekit::ParticipantInfo::State state, std::uint32_t version);
    void setDisconnected(livekit::DisconnectReason reason, std::uint32_t version);
    /// Raises `version` (never lowers it) after a change others must hear of.
    void setVersion(std::uint32_t version);
    /// The tracks this participant publishes (as in info()).
    std::vector<livekit::TrackInfo> publishedTracks() const { return tracks_.published(); }
    /// Whether it publishes the track `sid` or has it accepted and not yet negotiated.
    bool announces(const std::string& sid) const { return tracks_.contains(sid); }

    bool canSubscribe() const { return claims_.video.canSubscribe; }
    bool autoSubscribes() const { return client_.autoSubscribe; }
    /// Whether the subscriber PeerConnection has connected.
    bool hasConnected() const { return everConnected_; }
    /// Whether its signalling socket is gone and it waits in the room for a resume.
    bool awaitsResume() const { return signalLost_; }
    TimePoint joinedAt() const { return joinedAt_; }
    /// Drops the signalling connection (the participant may resume) when nothing came on
    /// it for the ping time-out; true when it did.
    bool dropIfSilent(TimePoint now);

    /// A participant whose data channels hold more than this unsent (a receiver that does
    /// not read) is disconnected. Default 16 MiB.
    void setMaxUnsentDataBytes(qint64 bytes) { maxUnsentDataBytes_ = bytes; }
    /// Back-pressure: with more than `high` bytes of data unsent, this participant is
    /// backlogged (dataBacklogged()) until it is down to `low` (dataDrained()). A `high`
    /// of 0 never backlogs. Set before start().
    void setDataMarks(qint64 high, qint64 low) {
        dataHighMark_ = high;
        dataLowMark_ = low;
    }
    /// Whether data forwarded to this participant waits unsent above the high mark.
    bool dataBacklogged() const;
    /// Stops or resumes reading the data this participant publishes.
    void pauseDataReading(bool paused);

    /// Sends the join response and opens both PeerConnections; the server's offer for
    /// the subscriber PeerConnection follows, with `tracks` (others' published tracks)
    /// in it.
    void start(const livekit::JoinResponse& join, const std::vector<ForwardedTrack>& tracks);
    void sendSignal(const livekit::SignalResponse& response);
    /// Sends a prepared data packet on this participant's receiving channel.
    void sendData(DataChannelKind kind, const QByteArray& packet);
    /// Tells the client to leave (with the action it should take) and closes.
    void sendLeaveAndClose(livekit::DisconnectReason reason, livekit::LeaveRequest::Action action);
    /// Closes the signalling socket without a word, as a server node that goes away does.
    void dropSignal();
    /// Takes the signalling socket of the client that resumes this participant (its old
    /// one, if still open, is closed) and sends `response` on it. Tracks, subscriptions
    /// and data channels stay as they were; the client's ICE-restart offer is answered.
    void resume(std::unique_ptr<SignalChannel> signal, const livekit::ReconnectResponse& response);
    /// Restarts ICE on the subscriber PeerConnection with a new offer, once a subscriber
    /// offer the client never answered was sent again.
    void restartSubscriberIce();

    /// The media of one of this participant's published tracks.
    std::shared_ptr<MediaFeed> mediaFeed(const livekit::TrackInfo& track);
    /// Starts or stops sending another participant's track to this one, renegotiating
    /// the subscriber PeerConnection (one offer at a time). Without the subscribe
    /// permission nothing is sent.
    void subscribe(const ForwardedTrack& track);
    void unsubscribe(const QString& trackSid);
    /// Tells the client that a track it asked for cannot be sent.
    void refuseSubscription(const std::string& trackSid, livekit::SubscriptionError error);

    /// The server mutes or unmutes one of the tracks this participant publishes and tells
    /// the client (`mute`); the track as published now, or nothing when there is no such
    /// published track. Others hear of it through tracksChanged().
    std::optional<livekit::TrackInfo> setMutedByServer(const std::string& trackSid, bool muted);
    /// Applies what an UpdateParticipant request changes: name and metadata when not
    /// empty, attributes (an empty value removes one), the permission when present.
    /// Tracks of sources it no longer may publish are unpublished, and the client told
    /// (`track_unpublished`); tracks it no longer may receive stop.
    void applyUpdate(const livekit::UpdateParticipantRequest& request);

    /// Prepares one packet this participant published for forwarding.
    std::optional<ForwardedPacket> prepareForwarding(DataChannelKind kind, const QByteArray& bytes);

signals:
    /// A data packet from the client's own channels.
    void dataPublished(quorva::devstack::DataChannelKind kind, const QByteArray& packet);
    /// Its unsent data is down to the low mark again.
    void dataDrained();
    /// The subscriber PeerConnection connected for the first time.
    void connected();
    /// The published tracks or their state changed (published, unpublished, muted):
    /// the room tells the others. Emitted before trackPublished/trackUnpublished.
    void tracksChanged();
    /// A track's m-section is negotiated (`track` as info() shows it).
    void trackPublished(const livekit::TrackInfo& track);
    /// A track is gone from the publisher's negotiation.
    void trackUnpublished(const livekit::TrackInfo& track);
    /// The client asks to receive (or stop receiving) these tracks.
    void subscriptionRequested(const std::vector<std::string>& trackSids, bool subscribe);
    /// The client answered the first offer that carries another participant's track:
    /// the room tells that track's publisher (`track_subscribed`).
    void subscriptionAnswered(const QString& trackSid);
    /// The signalling socket is gone (closed, silent past the ping time-out, or closed
    /// after leave{RESUME}, then `toldToResume`) while the transport had connected: the
    /// room keeps the participant for a while, for the client to resume.
    void signalLost(bool toldToResume);
    /// The client left, lost its connection or broke the protocol; the room removes it.
    /// `reason` is a livekit::DisconnectReason.
    void gone(int reason);

private:
    void handleFrame(const QByteArray& frame);
    void handleTrickle(const livekit::TrickleRequest& trickle);
    void handleAddTrack(const livekit::AddTrackRequest& request);
    void handleMute(const livekit::MuteTrackRequest& request);
    void handleOffer(const livekit::SessionDescription& offer);
    void announceAnsweredTracks(const livekit::SessionDescription& offer);
    void answerOffer(const QString& sdp, quint32 id);
    void sendOffer(const QString& sdp, quint32 id);
    /// Asks for a new subscriber offer now, or once the client answered the last one.
    void renegotiate();
    bool addSubscription(const ForwardedTrack& track);
    void sendTrickle(const IceCandidate& candidate, livekit::SignalTarget target);
    void closeWith(SignalCloseReason closeReason, livekit::DisconnectReason reason);
    void attachSignal(std::unique_ptr<SignalChannel> signal);
    /// Closes the signalling socket and, once the transport has connected, keeps the
    /// participant for a resume (signalLost()); before that it is gone.
    void loseSignal(SignalCloseReason closeReason, bool toldToResume);
    void handleSyncState(const livekit::SyncState& state);

    QString sid_;
    AccessClaims claims_;
    ClientDetails client_;
    DataSender dataSender_;
    SignalTiming timing_;
    Clock clock_;
    TimePoint joinedAt_;
    /// When the signalling socket last brought a frame; empty while there is none.
    std::optional<TimePoint> heardAt_;
    livekit::ParticipantInfo::State state_ = livekit::ParticipantInfo::JOINING;
    livekit::DisconnectReason disconnectReason_ = livekit::UNKNOWN_REASON;
    std::uint32_t version_ = 0;
    bool everConnected_ = false;
    bool goneReported_ = false;
    bool signalLost_ = false;
    /// The subscriber offer the client has not answered yet, sent again on a resume.
    std::optional<livekit::SignalResponse> unansweredOffer_;
    bool iceRestartPending_ = false;
    qint64 maxUnsentDataBytes_ = 16 * 1024 * 1024;
    qint64 dataHighMark_ = 0;
    qint64 dataLowMark_ = 0;

    std::unique_ptr<SignalChannel> signal_;
    PeerTransportFactory transportFactory_;
    std::unique_ptr<PeerTransport> publisher_;
    std::unique_ptr<PeerTransport> subscriber_;
    DataForwarder forwarder_;
    TrackPublications tracks_;
    /// The client's publisher offers that wait for the server's answer, by id.
    struct PendingOffer {
        std::vector<SdpMediaSection> sections;
        std::map<std::string, std::string> midToTrackId;
    };
    std::map<quint32, PendingOffer> pendingOffers_;
    std::vector<QString> subscribedTracks_;
    /// The subscribed tracks the client has answered an offer for.
    std::vector<QString> answeredTracks_;
    bool offerInFlight_ = false;
    bool renegotiationNeeded_ = false;
};

}  // namespace quorva::devstack
