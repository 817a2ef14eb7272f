// A LiveKit room client: joins a room over LiveKit's signalling protocol (the "/rtc"
// WebSocket, two PeerConnections on GStreamer's webrtcbin), follows the remote
// participants, and sends and receives data packets and byte streams.
//
// Threading model: a Room lives on one Qt thread, the thread that created it, which
// must run an event loop. Every method is called there, every signal is emitted there
// and every task completes there. GStreamer calls back on its own threads; those calls
// are handed to the room's thread at the boundary (peer_connection.h) and nothing past
// it sees another thread. GStreamer is initialised on first use if the program has not
// done so.
#pragma once

#include "build_version.h"
#include "byte_streams.h"
#include "disconnect_reason.h"
#include "errors.h"
#include "local_video_track.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace quorva::livekit {

namespace media {
class ScreenCapture;
}

struct RoomOptions {
    /// connect() fails when the room is not joined within this time.
    std::chrono::milliseconds connectTimeout{15'000};
    /// The only local addresses ICE uses. Empty: every interface, or 127.0.0.1 alone when
    /// the server's host is a loopback address (ICE never gathers loopback on its own).
    QStringList localAddresses;
    /// The version named in the signal URL.
    QString clientVersion = QString::fromLatin1(buildVersion);
    /// The microphone's source as a gst-launch description ("audiotestsrc is-live=true");
    /// empty: the system's default input device.
    QString microphoneSource;
    /// Screen capture; null: the platform's own.
    std::shared_ptr<media::ScreenCapture> screenCapture;
    /// How long publishing waits for the server to confirm a track, and for its answer.
    std::chrono::milliseconds publishTimeout{10'000};
    /// How long the room tries to get back after the connection dropped (resuming, then
    /// joining again) before it gives up and reports the disconnect.
    std::chrono::milliseconds recoveryTimeout{15'000};
    /// How long one resume may take before the room joins again instead.
    std::chrono::milliseconds resumeTimeout{5'000};
};

/// How the screen is shared.
struct ScreenShareOptions {
    /// A screen id as the platform's screen enumeration hands it out.
    QString sourceId;
    int captureFps = 30;
    /// The frames are scaled down to fit, keeping the aspect ratio.
    int maxWidth = 1920;
    int maxHeight = 1080;
    int maxFramerate = 30;
    int maxBitrate = 5'000'000;
};

enum class DataDelivery { reliable, lossy };

/// One data packet to publish. No destinations: every other participant.
struct DataPublishOptions {
    QString topic;
    DataDelivery delivery = DataDelivery::reliable;
    QStringList destinationIdentities;
};

/// disconnected -> connecting -> connected <-> reconnecting -> disconnected; connecting ->
/// disconnected when the join fails; connected -> disconnected on a leave or disconnect().
enum class ConnectionState { disconnected, connecting, connected, reconnecting };

class Room;

/// This client in a connected room; owned by the room.
class LocalParticipant {
public:
    QString identity() const { return identity_; }
    QString sid() const { return sid_; }
    /// Completes once the packet is handed to the data channel (reliable packets wait
    /// behind earlier ones while the channel is congested). Throws RoomError, also for a
    /// payload over 15,000 bytes (larger content goes as a byte stream).
    QCoro::Task<> publishData(QByteArray payload, DataPublishOptions options);
    /// Sends the stream's header and yields its writer. Throws RoomError.
    QCoro::Task<std::unique_ptr<ByteStreamWriter>> streamBytes(StreamBytesOptions options);
    /// Publishes a track from Room::createScreenShareTrack: the add-track request, the
    /// server's confirmation (RoomOptions::publishTimeout) and the publisher's
    /// renegotiation. Throws RoomError, at once with the server's reason when it refuses
    /// the track (NOT_ALLOWED, UNSUPPORTED_TYPE, LIMIT_EXCEEDED).
    QCoro::Task<> publishTrack(std::shared_ptr<LocalVideoTrack> track);
    /// The first "on" captures the microphone and publishes it; "off" mutes it (silence,
    /// and the server is told), "on" again unmutes. Throws media::MediaError when the
    /// input device cannot start (no device, a failing pipeline), RoomError otherwise.
    QCoro::Task<> setMicrophoneEnabled(bool enabled);

private:
    friend class Room;
    LocalParticipant(Room* room, QString identity, QString sid)
        : room_(room), identity_(std::move(identity)), sid_(std::move(sid)) {}
    QPointer<Room> room_;
    QString identity_;
    QString sid_;
};

class Room : public QObject {
    Q_OBJECT
public:
    explicit Room(RoomOptions options = {}, QObject* parent = nullptr);
    /// Destroy only after connect() has completed (or after dispose()).
    ~Room() override;

    /// Joins the room at `url` (ws, wss, http or https) with `token`. Completes once both
    /// PeerConnections carry data; throws ConnectError otherwise. One connect at a time.
    ///
    /// Once joined, a lost connection is recovered as LiveKit's SDKs do: on the server's
    /// leave{RESUME} or a lost signal socket the room resumes (the signal socket again
    /// with the participant's sid, the same PeerConnections); on leave{RECONNECT}, a failed
    /// PeerConnection or a refused or unfinished resume it joins again with new
    /// PeerConnections and publishes the screen share again, and the microphone if it was
    /// on. Meanwhile the state is reconnecting; reconnected() or, after
    /// RoomOptions::recoveryTimeout, disconnected() ends it. Data streams under way when
    /// the connection dropped fail.
    QCoro::Task<> connect(QString url, QString token);
    ConnectionState state() const { return state_; }
    /// Present while connected; null otherwise.
    LocalParticipant* localParticipant() const { return local_.get(); }
    /// The remote participants' identities in the order they joined.
    QStringList remoteParticipantIdentities() const;
    /// The display name of a present remote participant; empty when none.
    QString remoteParticipantName(const QString& identity) const;

    /// Starts capturing and encoding the screen `options.sourceId`; publish the track
    /// with LocalParticipant::publishTrack. Throws media::MediaError when the screen
    /// cannot be captured. Needs no connection.
    QCoro::Task<std::shared_ptr<LocalVideoTrack>> createScreenShareTrack(
        ScreenShareOptions options);

    /// Incoming byte streams on `topic` go to `handler`; streams on topics without a
    /// handler are ignored. Replaces an earlier handler of the topic.
    void registerByteStreamHandler(const QString& topic, ByteStreamHandler handler);
    void unregisterByteStreamHandler(const QString& topic);

    /// Leaves the room (LeaveRequest, then the socket closes); completes at once when not
    /// connected, never throws. Emits disconnected(clientInitiated) if it was connected.
    QCoro::Task<> disconnect();
    /// disconnect(), and drops every handler. Never throws.
    QCoro::Task<> dispose();

signals:
    void dataReceived(const QByteArray& payload, const QString& topic,
                      const QString& senderIdentity);
    void participantConnected(const QString& identity);
    void participantDisconnected(const QString& identity);
    /// The connection ended after a successful connect(), for `reason`.
    void disconnected(quorva::livekit::DisconnectReason reason);
    /// The connection dropped; the room is trying to get back.
    void reconnecting();
    /// The room is back after reconnecting(), with its tracks published. Participants
    /// that left or joined meanwhile were reported just before.
    void reconnected();
    /// The server muted our microphone track: it carries no sound now.
    void microphoneSwitchedOff();

private:
    friend class LocalParticipant;
    struct Impl;

    QCoro::Task<> publishData(QByteArray payload, DataPublishOptions options);
    QCoro::Task<std::unique_ptr<ByteStreamWriter>> streamBytes(StreamBytesOptions options);

    ConnectionState state_ = ConnectionState::disconnected;
    std::unique_ptr<LocalParticipant> local_;
    std::unique_ptr<Impl> d_;
};

}  // namespace quorva::livekit
