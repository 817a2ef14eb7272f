#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quorva::devstack {

/// The two data channels LiveKit uses, told apart by label ("_reliable", "_lossy").
enum class DataChannelKind { Reliable, Lossy };

/// An ICE candidate as LiveKit's trickle messages carry it (RTCIceCandidateInit).
struct IceCandidate {
    QString candidate;
    QString sdpMid;
    int sdpMLineIndex = 0;
};

/// Which side of LiveKit's dual-PeerConnection layout a transport serves.
enum class PeerRole {
    /// The client publishes and offers; the server answers and receives data here.
    Publisher,
    /// The server offers (with its own "_reliable"/"_lossy" channels) and sends data here.
    Subscriber,
};

enum class TransportState { New, Connecting, Connected, Disconnected, Failed, Closed };

/// One WebRTC PeerConnection of a participant, as the room sees it. All calls and all
/// signals happen on the owning (Qt) thread. Failures are reported through failed().
class PeerTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PeerTransport() override = default;

    /// Subscriber: creates the data channels (first call) and a new offer; emits
    /// localOffer() once the offer is the local description.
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

signals:
    void localOffer(const QString& sdp, quint32 id);
    void localAnswer(const QString& sdp, quint32 id);
    void localCandidate(const quorva::devstack::IceCandidate& candidate);
    /// A binary message on one of the client's channels.
    void dataReceived(quorva::devstack::DataChannelKind kind, const QByteArray& message);
    void stateChanged(quorva::devstack::TransportState state);
    void failed(const QString& reason);
};

/// Creates the transport for one role of one participant.
using PeerTransportFactory = std::function<std::unique_ptr<PeerTransport>(PeerRole role)>;

}  // namespace quorva::devstack
