// The seam between the signalling server and WebRTC: what a room needs from a
// PeerConnection (negotiation, data channels, forwarded media), so that the rooms run on
// fake transports in unit tests and on webrtcbin in the program.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quorva::devstack {

/// The two data channels LiveKit uses, told apart by label ("_reliable", "_lossy").
enum class DataChannelKind { reliable, lossy };

/// An ICE candidate as LiveKit's trickle messages carry it (RTCIceCandidateInit).
struct IceCandidate {
    QString candidate;
    QString sdpMid;
    int sdpMLineIndex = 0;
};

/// Which side of LiveKit's dual-PeerConnection layout a transport serves.
enum class PeerRole {
    /// The client publishes and offers; the server answers and receives data here.
    publisher,
    /// The server offers (with its own "_reliable"/"_lossy" channels) and sends data here.
    subscriber,
};

/// A PeerConnection's state; `initial` is WebRTC's "new", a keyword in C++.
enum class TransportState { initial, connecting, connected, disconnected, failed, closed };

enum class MediaKind { audio, video };

/// The media of one published track inside the transport layer, from the publisher's
/// PeerConnection to the subscribers' ones. Opaque to the room, which only hands it on.
/// Thread: any.
class MediaFeed {
public:
    virtual ~MediaFeed() = default;
};

/// A published track that a subscriber PeerConnection sends.
struct ForwardedTrack {
    QString trackSid;
    QString participantSid;
    MediaKind kind = MediaKind::video;
    std::shared_ptr<MediaFeed> feed;
};

/// One WebRTC PeerConnection of a participant, as the room sees it. All calls and all
/// signals happen on the owning (Qt) thread. Failures are reported through failed().
class PeerTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PeerTransport() override = default;

    /// Subscriber: creates the data channels (first call) and a new offer; emits
    /// localOffer() once the offer is the local description. The caller waits for the
    /// answer to one offer before asking for the next.
    virtual void createOffer() = 0;
    /// Subscriber: applies the client's answer to the last offer.
    virtual void applyAnswer(const QString& sdp) = 0;
    /// Publisher: applies the client's offer and emits localAnswer() with the same id.
    virtual void applyOffer(const QString& sdp, quint32 id) = 0;
    /// Adds a remote candidate; candidates that arrive early are kept until they fit.
    virtual void addRemoteCandidate(const IceCandidate& candidate) = 0;
    /// Sends one message on the server-created channel of that kind; queued until the
    /// channel opens. Only the subscriber side has server-created channels.
    virtual void sendData(DataChannelKind kind, const QByteArray& message) = 0;

    /// Publisher: the media received in the m-section `mid` (audio or video), without
    /// decoding; it flows once that section's RTP arrives and stops with the section.
    virtual std::shared_ptr<MediaFeed> mediaFeed(const QString& mid, MediaKind kind) = 0;
    /// Subscriber: a send-only section for `track` in the next offer, with the stream
    /// id "<participant sid>|<track sid>" and the track sid as track id, as the SDKs
    /// expect. Keyframe requests of the receiving client reach the publisher.
    virtual void addForwardedTrack(const ForwardedTrack& track) = 0;
    /// Subscriber: stops sending `trackSid`; the next offer marks its section inactive.
    virtual void removeForwardedTrack(const QString& trackSid) = 0;
    /// Subscriber: the track sid sent in each m-section of the last offer, by mid.
    virtual std::map<std::string, std::string> forwardedTrackMids() const = 0;
    /// Restarts ICE as a resuming client needs it: the subscriber's next offer carries new
    /// credentials. A client offer with new credentials (its own restart) is answered with
    /// new ones without being asked. After either, the local candidates are announced again.
    virtual void restartIce() = 0;
    /// Data given to sendData() and not sent yet: waiting for its channel to open, or
    /// buffered in a channel whose receiver is slow.
    virtual qint64 unsentDataBytes() const = 0;
    /// unsentDataLow() fires when the unsent data, once above `bytes`, is at or below it.
    virtual void setUnsentDataLowMark(qint64 bytes) = 0;
    /// Publisher: while paused, the client's SCTP packets that carry data are dropped
    /// before the SCTP stack reads them. SCTP is reliable, so the client retransmits them
    /// after the pause, and its own flow control slows it down meanwhile; nothing queues
    /// up here. Control chunks (acknowledgements, heartbeats) still pass.
    virtual void pauseDataReading(bool paused) = 0;
    /// The client asked for full ICE (`disable_ice_lite`): on a server that runs as ICE-lite,
    /// this transport checks its peer itself and does not announce `a=ice-lite`.
    virtual void disableIceLite() {}

signals:
    void localOffer(const QString& sdp, quint32 id);
    void localAnswer(const QString& sdp, quint32 id);
    void localCandidate(const quorva::devstack::IceCandidate& candidate);
    /// A binary message on one of the client's channels.
    void dataReceived(quorva::devstack::DataChannelKind kind, const QByteArray& message);
    /// Subscriber: the unsent data fell to the low mark (setUnsentDataLowMark()).
    void unsentDataLow();
    void stateChanged(quorva::devstack::TransportState state);
    void failed(const QString& reason);
    /// Nothing arrived from the peer for the liveness time-out (the server runs as
    /// ICE-lite and judges a connected transport by what it receives).
    void silent();
};

/// Creates the transport for one role of one participant.
using PeerTransportFactory = std::function<std::unique_ptr<PeerTransport>(PeerRole role)>;

}  // namespace quorva::devstack
