/*
 * Drives a Room's connection to a LiveKit server. connect opens a SignalClient; the join response
 * builds the publisher and subscriber PeerConnections, a ReliableSender and a MediaPublisher, and
 * the attempt finishes once the needed reliable channels open, waking the awaiting coroutine
 * through a ConnectCompletion. Later signal responses are routed by onResponse to the peers, the
 * media publisher and the roster. A drop while connected switches to reconnecting and runs
 * recover: first a resume on the same PeerConnections, then new joins with pauses until one
 * deadline expires. recoveryEpoch and the per-attempt completions let a suspended coroutine notice
 * on waking that its work has been superseded.
 */
#include "room.h"

#include "incoming_streams.h"
#include "livekit_url.h"
#include "media_publisher.h"
#include "peer_connection.h"
#include "reliable_sender.h"
#include "room_messages.h"
#include "signal_client.h"
#include "stream_packets.h"

#include <livekit_models.pb.h>
#include <livekit_rtc.pb.h>

#include "screen_capture.h"
#include "screen_stream.h"

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorva::livekit {

namespace proto = ::livekit;
using detail::DataChannelKind;
using detail::IceCandidateInit;
using detail::PeerConnection;
using detail::PeerRole;

namespace {

// The longest disconnect waits on the signal client's leave before finishing.
constexpr std::chrono::milliseconds leaveFlushTimeout{2'000};
// Transfer time-out of the plain-HTTP check that runs after the signal socket's upgrade fails.
constexpr std::chrono::milliseconds validateTimeout{5'000};
/// A data packet's payload stays within the data channels' message size (16 KiB) as the
/// SDKs keep it; a LiveKit server closes the channel after a message over its limit.
constexpr qsizetype maxDataPayload = 15'000;
/// The pause between two joins while recovering.
constexpr std::chrono::milliseconds rejoinPause{1'000};

/// LiveKit's ReconnectReason, named in a resume's signal URL.
enum class ResumeReason { signalDisconnected = 1 };

// Time left on the deadline in whole milliseconds, clamped so an expired deadline gives 0, for
// capping a wait's time-out.
std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

// For error messages: a URL with port 7880 gives "host:7880", one without a port only the host.
QString hostOf(const QUrl& url) {
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port())
                          : url.host();
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Fills a buffer of exactly ByteSizeLong bytes in place rather than going through a std::string.
QByteArray serialise(const proto::DataPacket& packet) {
    QByteArray bytes(static_cast<qsizetype>(packet.ByteSizeLong()), Qt::Uninitialized);
    packet.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

}  // namespace

/// Fired once when a wait ends early: a connect attempt or a resume ending either way, or
/// the recovery stopping. Waiters hold it, so it outlives the room that fires it.
class ConnectCompletion : public QObject {
    Q_OBJECT
signals:
    // Awaited through qCoro with a time-out; a waiter compares the instance it holds with the
    // current one to tell whether its attempt is still the live one.
    void done();
};

// Room's private state. The connect fields (completion, outcome), the resume fields
// (resumeCompletion, resumeOutcome) and recoveryEpoch let each suspended coroutine check, when it
// wakes, whether its work still applies.
struct Room::Impl {
    Room* q;
    RoomOptions options;
    detail::IncomingStreams incoming;

    // These become null once their objects are deleted, so the deferred deletions in teardown
    // leave no dangling pointers here.
    QPointer<detail::SignalClient> signal;
    QPointer<PeerConnection> publisher;
    QPointer<PeerConnection> subscriber;
    QPointer<detail::MediaPublisher> media;
    // Shared with stream writers; closed and reset on teardown and on a drop, so outstanding
    // writers fail, and made again by a new join or finishRecovery.
    std::shared_ptr<detail::ReliableSender> sender;
    detail::RemoteRoster remotes;
    QString localIdentity;
    QString localSid;
    // Set by the first response of an attempt; until then every signal response is judged as the
    // answer to the join.
    bool joinReceived = false;
    // From the join response; when true, the connect also waits for the subscriber's reliable
    // channel.
    bool subscriberPrimary = true;
    // Id of the last offer sent for the publisher; an answer with another non-zero id is ignored.
    quint32 offerId = 0;
    // Ping interval and time-out, replaced by the server's values at each join and reused when a
    // resume reopens the signal.
    detail::PingTiming ping{std::chrono::milliseconds(5'000), std::chrono::milliseconds(15'000)};
    /// The server declined resuming in its join response.
    bool resumeDisabled = false;

    // A join is under way: the first connect or, while reconnecting, a new join.
    bool joining = false;
    // Set while joinAgain runs an attempt: finishConnect then leaves state_ and the local
    // participant to the recovery.
    bool rejoining = false;

    // Recovery. Each drop gets a new epoch; a recovery whose epoch is gone stops.
    quint64 recoveryEpoch = 0;
    // The reason disconnected reports when recovery runs out of time.
    DisconnectReason dropReason = DisconnectReason::unknownReason;
    // Compared with the roster once back, to report who left and who arrived during the drop.
    QStringList remotesBeforeDrop;
    // A new join switches the microphone back on when it was on; microphoneLost records a failure,
    // reported after reconnected.
    bool microphoneWasOn = false;
    bool microphoneLost = false;
    /// Published screen tracks, published again after a new join.
    std::vector<std::weak_ptr<LocalVideoTrack>> videoTracks;
    // The resume under way: set once it is decided (true: resumed).
    bool resuming = false;
    // Whether the resumed socket's first response has been seen; later responses take the normal
    // route.
    bool reconnectAnswered = false;
    // Empty until the resume is decided; a time-out leaves it empty, which resumeSession counts as
    // failure.
    std::optional<bool> resumeOutcome;
    std::shared_ptr<ConnectCompletion> resumeCompletion;
    /// Ends the pause between two joins early.
    std::shared_ptr<ConnectCompletion> pauseCompletion;

    // The connect attempt under way.
    QUrl signalUrl;
    QString token;
    // Replaced for each attempt, so a coroutine that kept the old one sees completion differ from
    // its copy.
    std::shared_ptr<ConnectCompletion> completion;
    std::optional<std::optional<QString>> outcome;  // set once: none = joined, else the error

    void startAttempt(const QUrl& url, const QString& token);
    void finishConnect(std::optional<QString> error);
    void onResponse(const proto::SignalResponse& response);
    void onJoin(const proto::JoinResponse& join);
    void onSignalClosed(const QString& reason, bool opened, bool pingTimeout);
    QCoro::Task<> diagnoseRefusal(QString socketError);
    void onTrickle(const proto::TrickleRequest& trickle);
    void onParticipants(const proto::ParticipantUpdate& update);
    void onDataMessage(const QByteArray& message);
    void sendTrickle(const IceCandidateInit& candidate, proto::SignalTarget target);
    void checkJoined();
    void teardown(const QString& streamError);
    void endSession(DisconnectReason reason);
    void wirePeer(PeerConnection* peer, proto::SignalTarget target);
    void openSignal(const QUrl& url);
    void dropSignal();

    void startRecovery(bool resume, DisconnectReason reason);
    /// Stops the recovery under way: its waits (a join's or a resume's answer, the pause
    /// between joins) wake from the event loop, find the epoch gone and give up.
    void stopRecovery();
    QCoro::Task<> recover(bool resume, quint64 epoch);
    QCoro::Task<bool> resumeSession(QDeadlineTimer deadline);
    QCoro::Task<bool> joinAgain(quint64 epoch, QDeadlineTimer deadline);
    void onResumeResponse(const proto::SignalResponse& response);
    QCoro::Task<> offerAfterResume(std::shared_ptr<ConnectCompletion> attempt);
    void sendSyncState();
    void finishResume(bool resumed);
    void finishRecovery();
    /// After a new join, while the tracks are published again: the connection failed, so
    /// the publishing gives up and the recovery joins once more.
    void abandonRepublish() {
        // Only in the republishing phase of a new join: reconnecting, with neither a join attempt
        // nor a resume under way; teardown drops the peers and publisher that the republishing
        // needs.
        if (q->state_ == ConnectionState::reconnecting && !joining && !resuming) {
            teardown(QStringLiteral("the connection to the room dropped"));
        }
    }
    // A recovery's epoch goes stale once a new drop, stopRecovery or endSession increments
    // recoveryEpoch.
    bool stale(quint64 epoch) const { return recoveryEpoch != epoch; }
};

// --- connecting -----------------------------------------------------------------------

void Room::Impl::startAttempt(const QUrl& url, const QString& joinToken) {
    signalUrl = url;
    token = joinToken;
    // A cleared outcome and a fresh completion start a new attempt, so waiters on an earlier one
    // no longer match.
    outcome.reset();
    joining = true;
    completion = std::make_shared<ConnectCompletion>();
    // Opens with the token just stored.
    openSignal(signalUrl);
}

void Room::Impl::openSignal(const QUrl& url) {
    // Parented to the room so it goes with it; its response and close callbacks forward into this
    // Impl.
    signal = new detail::SignalClient(
        {.response = [this](const proto::SignalResponse& response) { onResponse(response); },
         .closed = [this](const QString& reason, bool opened,
                          bool pingTimeout) { onSignalClosed(reason, opened, pingTimeout); }},
        q);
    signal->open(url, token);
}

void Room::Impl::dropSignal() {
    if (signal) {
        // Aborted now but deleted later, since this may run inside one of the client's own
        // callbacks.
        signal->abort();
        signal->deleteLater();
        signal = nullptr;
    }
}

void Room::Impl::finishConnect(std::optional<QString> error) {
    // Acts once per attempt: a set outcome blocks a second call, and joining false means no
    // attempt is under way, as when stopRecovery runs during a resume.
    if (outcome || !joining) {
        return;
    }
    joining = false;
    if (error) {
        // On failure everything built so far is torn down; while rejoining the state stays
        // reconnecting so recover can try again.
        teardown(*error);
        if (!rejoining) {
            q->state_ = ConnectionState::disconnected;
        }
    } else if (!rejoining) {
        q->state_ = ConnectionState::connected;
        // The local participant is made only on the first connect; a new join keeps it and
        // joinAgain updates its sid.
        q->local_.reset(new LocalParticipant(q, localIdentity, localSid));
    }
    // Set before emitting, so a waiter woken by done already reads it.
    outcome = std::move(error);
    emit completion->done();
}

void Room::Impl::onSignalClosed(const QString& reason, bool opened, bool pingTimeout) {
    // Order matters: a resume under way fails first, a close while connected starts a resume, a
    // close outside a join belongs to the republishing phase, and only then is it the join's own
    // socket.
    if (resuming) {
        finishResume(false);
        return;
    }
    if (q->state_ == ConnectionState::connected) {
        startRecovery(true, DisconnectReason::signalClose);
        return;
    }
    if (!joining) {
        abandonRepublish();
        return;
    }
    // When the socket had opened or the close came with the ping time-out, the given reason is
    // reported directly instead of asking the HTTP check.
    if (opened || pingTimeout) {
        finishConnect(QStringLiteral("the LiveKit server at %1 closed the connection while "
                                     "joining: %2")
                          .arg(hostOf(signalUrl), reason));
        return;
    }
    // The upgrade failed: ask the server's plain-HTTP check for the reason in words.
    QCoro::connect(diagnoseRefusal(reason), q, [] {});
}

QCoro::Task<> Room::Impl::diagnoseRefusal(QString socketError) {
    // The room and attempt are captured before suspending; after the reply, a deleted room or
    // replaced completion means the result belongs to no live attempt.
    QPointer<Room> room(q);
    const auto attempt = completion;
    QNetworkRequest request(validateUrl(signalUrl));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setTransferTimeout(static_cast<int>(validateTimeout.count()));
    // The check's own manager: a reply dies with its manager, and a wait on a reply that
    // died with the room would never end.
    QNetworkAccessManager network;
    // Declared after network, so the reply is destroyed before its manager when the coroutine
    // ends.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await reply.get();
    if (!room || completion != attempt) {
        co_return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString body = QString::fromUtf8(reply->readAll()).trimmed();
    const QString host = hostOf(signalUrl);
    QString error;
    // 401 or 403 is a token refusal, 0 means no HTTP answer at all, another status from 400 up a
    // refusal with its code, and a passing check leaves the socket's own error as the reason.
    if (status == 401 || status == 403) {
        error = QStringLiteral("the LiveKit server at %1 refused the token: %2").arg(host, body);
    } else if (status == 0) {
        error = QStringLiteral("could not reach the LiveKit server at %1: %2")
                    .arg(host, reply->errorString());
    } else if (status >= 400) {
        error = QStringLiteral("the LiveKit server at %1 refused the join (HTTP %2): %3")
                    .arg(host)
                    .arg(status)
                    .arg(body);
    } else {
        error = QStringLiteral("the signal connection to the LiveKit server at %1 failed: %2")
                    .arg(host, socketError);
    }
    finishConnect(error);
}

void Room::Impl::onResponse(const proto::SignalResponse& response) {
    // During a resume the first response goes to onResumeResponse. A ReconnectResponse or a
    // refusal stops there; any other first response marked answered also takes the normal route
    // below.
    if (resuming && !reconnectAnswered) {
        onResumeResponse(response);
        if (!reconnectAnswered || response.has_reconnect()) {
            return;
        }
    }
    // Before the join, the first response must be the join itself; a leave is a refusal and
    // anything else fails the attempt.
    if (!joinReceived) {
        if (response.has_join()) {
            onJoin(response.join());
        } else if (response.has_leave()) {
            finishConnect(QStringLiteral("the LiveKit server at %1 refused the join (%2)")
                              .arg(hostOf(signalUrl),
                                   toString(disconnectReasonFromWire(response.leave().reason()))));
        } else {
            finishConnect(QStringLiteral("the LiveKit server at %1 did not send a join response")
                              .arg(hostOf(signalUrl)));
        }
        return;
    }
    switch (response.message_case()) {
        case proto::SignalResponse::kAnswer:
            // An answer with id 0 is taken for any offer; a non-zero id must match the last offer
            // sent.
            if (publisher && (response.answer().id() == 0 || response.answer().id() == offerId)) {
                publisher->applyAnswer(text(response.answer().sdp()));
                if (media) {
                    media->onAnswer();
                }
            }
            break;
        case proto::SignalResponse::kTrackPublished:
            if (media) {
                media->onTrackPublished(response.track_published());
            }
            break;
        case proto::SignalResponse::kRequestResponse:
            if (media) {
                media->onRequestResponse(response.request_response());
            }
            break;
        case proto::SignalResponse::kMute:
            if (media) {
                media->onServerMute(text(response.mute().sid()), response.mute().muted());
            }
            break;
        case proto::SignalResponse::kOffer:
            // The subscriber's answer goes back through the localAnswer handler set up in
            // wirePeer.
            if (subscriber) {
                subscriber->applyOffer(text(response.offer().sdp()));
            }
            break;
        case proto::SignalResponse::kTrickle:
            onTrickle(response.trickle());
            break;
        case proto::SignalResponse::kUpdate:
            onParticipants(response.update());
            break;
        case proto::SignalResponse::kLeave: {
            const proto::LeaveRequest& leave = response.leave();
            const DisconnectReason reason = disconnectReasonFromWire(leave.reason());
            // A leave fails a join or a resume; outside connected it ends a republishing; only a
            // connected room reads the action: RESUME keeps the PeerConnections, RECONNECT or
            // can_reconnect asks for a new join, anything else ends the session.
            if (joining) {
                finishConnect(QStringLiteral("the LiveKit server at %1 ended the join (%2)")
                                  .arg(hostOf(signalUrl), toString(reason)));
            } else if (resuming) {
                finishResume(false);
            } else if (q->state_ != ConnectionState::connected) {
                abandonRepublish();
            } else if (leave.action() == proto::LeaveRequest::RESUME) {
                startRecovery(true, reason);
            } else if (leave.action() == proto::LeaveRequest::RECONNECT || leave.can_reconnect()) {
                // can_reconnect: how servers before the action field asked for a new join.
                startRecovery(false, reason);
            } else {
                endSession(reason);
            }
            break;
        }
        default:
            break;  // tracks, speakers, quality and the rest are not followed
    }
}

void Room::Impl::onJoin(const proto::JoinResponse& join) {
    // Set before any check, so later responses on this socket are no longer judged as the join's
    // answer, even when this join is rejected.
    joinReceived = true;
    if (!join.has_participant() || join.participant().identity().empty()) {
        finishConnect(QStringLiteral("the LiveKit server at %1 sent a join response without "
                                     "this participant")
                          .arg(hostOf(signalUrl)));
        return;
    }
    localIdentity = text(join.participant().identity());
    localSid = text(join.participant().sid());
    subscriberPrimary = join.subscriber_primary();
    // Only an explicit DISABLED turns resuming off; a missing client configuration leaves it
    // allowed.
    resumeDisabled = join.has_client_configuration() &&
                     join.client_configuration().resume_connection() == proto::DISABLED;

    remotes.reset(join);

    ping = detail::pingTiming(join);
    signal->startPing(ping.interval, ping.timeout);

    detail::PeerSettings settings;
    settings.localAddresses = options.localAddresses;
    // With no local addresses configured, a loopback signal host limits the local addresses to
    // 127.0.0.1.
    if (settings.localAddresses.isEmpty() && isLoopbackHost(signalUrl)) {
        settings.localAddresses = {QStringLiteral("127.0.0.1")};
    }
    // Keeps an idle PeerConnection (data only, nothing sent for a while) alive at a
    // server that takes 15 s without checks as a failure.
    settings.keepaliveChecks = true;
    // Each entry's URLs go with that entry's own credentials.
    for (const proto::ICEServer& server : join.ice_servers()) {
        gst::IceServer entry;
        for (const std::string& url : server.urls()) {
            entry.urls.append(text(url));
        }
        entry.username = text(server.username());
        entry.credential = text(server.credential());
        settings.iceServers.push_back(std::move(entry));
    }
    // The constructor throws when webrtcbin cannot start, failing the attempt; a publisher already
    // built when the subscriber throws is dropped by finishConnect's teardown.
    try {
        publisher = new PeerConnection(PeerRole::publisher, settings, q);
        subscriber = new PeerConnection(PeerRole::subscriber, settings, q);
    } catch (const std::exception& error) {
        finishConnect(QString::fromUtf8(error.what()));
        return;
    }
    wirePeer(publisher, proto::PUBLISHER);
    wirePeer(subscriber, proto::SUBSCRIBER);
    // Packets go out on the publisher's channels, so the sender is bound to it.
    sender = std::make_shared<detail::ReliableSender>(publisher);
    detail::MediaPublisher::Settings mediaSettings;
    mediaSettings.microphoneSource = options.microphoneSource;
    mediaSettings.publishTimeout = options.publishTimeout;
    // Both time-outs come from the one publishTimeout option.
    mediaSettings.negotiationTimeout = options.publishTimeout;
    media = new detail::MediaPublisher(
        publisher,
        [this](const proto::SignalRequest& request) {
            // The signal may be gone by the time media sends.
            if (signal) {
                signal->send(request);
            }
        },
        std::move(mediaSettings), q);
    QObject::connect(media, &detail::MediaPublisher::microphoneSwitchedOff, q,
                     &Room::microphoneSwitchedOff);
    // Data channels from the start, offered at once, as LiveKit's fast_publish does.
    publisher->createDataChannels();
    publisher->createOffer();
}

void Room::Impl::wirePeer(PeerConnection* peer, proto::SignalTarget target) {
    // Each local offer takes the next offerId, which onResponse matches against the answer; the
    // media publisher annotates it before it goes out.
    QObject::connect(peer, &PeerConnection::localOffer, q, [this](const QString& sdp) {
        proto::SignalRequest request;
        request.mutable_offer()->set_type("offer");
        request.mutable_offer()->set_sdp(sdp.toStdString());
        request.mutable_offer()->set_id(++offerId);
        if (media) {
            media->annotateOffer(*request.mutable_offer());
        }
        signal->send(request);
    });
    QObject::connect(peer, &PeerConnection::localAnswer, q, [this](const QString& sdp) {
        proto::SignalRequest request;
        request.mutable_answer()->set_type("answer");
        request.mutable_answer()->set_sdp(sdp.toStdString());
        signal->send(request);
    });
    QObject::connect(peer, &PeerConnection::localCandidate, q,
                     [this, target](const IceCandidateInit& c) { sendTrickle(c, target); });
    // Every channel opening on either peer rechecks whether the join is complete.
    QObject::connect(peer, &PeerConnection::channelOpened, q, [this] { checkJoined(); });
    QObject::connect(
        peer, &PeerConnection::messageReceived, q,
        [this](DataChannelKind, const QByteArray& message) { onDataMessage(message); });
    // A failure ends a join attempt or a resume; when connected it starts a new join; otherwise it
    // falls in the republishing phase.
    QObject::connect(peer, &PeerConnection::failed, q, [this](const QString& reason) {
        if (joining) {
            finishConnect(QStringLiteral("the WebRTC connection to the LiveKit server at %1 "
                                         "failed: %2")
                              .arg(hostOf(signalUrl), reason));
        } else if (resuming) {
            finishResume(false);
        } else if (q->state_ == ConnectionState::connected) {
            // webrtcbin cannot restart ICE: new PeerConnections, so a new join.
            startRecovery(false, DisconnectReason::mediaFailure);
        } else {
            abandonRepublish();
        }
    });
}

void Room::Impl::checkJoined() {
    // Called on each channel opening, it finishes the join on the last one needed: the publisher's
    // reliable channel and, when the subscriber is primary, the subscriber's.
    if (!joining || !joinReceived || !publisher || !subscriber) {
        return;
    }
    if (!publisher->isOpen(DataChannelKind::reliable)) {
        return;
    }
    if (subscriberPrimary && !subscriber->isOpen(DataChannelKind::reliable)) {
        return;
    }
    finishConnect(std::nullopt);
}

void Room::Impl::sendTrickle(const IceCandidateInit& candidate, proto::SignalTarget target) {
    if (!signal) {
        return;
    }
    // The candidate goes as JSON in the RTCIceCandidateInit form, and target names which
    // PeerConnection it belongs to.
    const nlohmann::json init = {{"candidate", candidate.candidate.toStdString()},
                                 {"sdpMid", candidate.sdpMid.toStdString()},
                                 {"sdpMLineIndex", candidate.sdpMLineIndex}};
    proto::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(init.dump());
    request.mutable_trickle()->set_target(target);
    signal->send(request);
}

void Room::Impl::onTrickle(const proto::TrickleRequest& trickle) {
    PeerConnection* peer =
        trickle.target() == proto::SUBSCRIBER ? subscriber.data() : publisher.data();
    if (!peer) {
        return;
    }
    if (const std::optional<IceCandidateInit> candidate =
            detail::parseCandidateInit(trickle.candidateinit())) {
        peer->addRemoteCandidate(*candidate);
    }
}

// --- in the room ------------------------------------------------------------------------

void Room::Impl::onParticipants(const proto::ParticipantUpdate& update) {
    const QPointer<Room> room(q);
    // The roster is updated even while reconnecting; those changes surface in finishRecovery's
    // before and after comparison instead.
    for (const auto& change : remotes.apply(update, localSid, localIdentity)) {
        // A handler may disconnect or destroy the room.
        if (!room || q->state_ == ConnectionState::disconnected) {
            return;
        }
        // While reconnecting, the changes are reported together once the room is back.
        if (q->state_ == ConnectionState::reconnecting) {
            continue;
        }
        // A leaving sender's incoming streams fail before its departure is reported; arrivals are
        // reported only when connected, so none seen while connecting are emitted.
        if (change.kind == detail::RemoteRoster::Change::Kind::left) {
            incoming.failFrom(change.identity, QStringLiteral("the sender left the room"));
            emit q->participantDisconnected(change.identity);
        } else if (q->state_ == ConnectionState::connected) {
            emit q->participantConnected(change.identity);
        }
    }
}

void Room::Impl::onDataMessage(const QByteArray& message) {
    detail::routeDataPacket(message, incoming, [this](detail::UserData data) {
        emit q->dataReceived(data.payload, data.topic, data.senderIdentity);
    });
}

// Drops everything tied to one signal session and fails incoming streams with the given message;
// state_ and local_ are left to the callers.
void Room::Impl::teardown(const QString& streamError) {
    if (media) {
        // Now, not at its deletion: a new publisher may take the captures over first.
        media->releaseStreams();
        media->deleteLater();
        media = nullptr;
    }
    if (sender) {
        sender->close();
        sender.reset();
    }
    // deleteLater: teardown may run inside a signal of the object being dropped.
    for (QPointer<PeerConnection>* peer : {&publisher, &subscriber}) {
        if (*peer) {
            (*peer)->disconnect(q);
            (*peer)->deleteLater();
            *peer = nullptr;
        }
    }
    if (signal) {
        signal->abort();
        signal->deleteLater();
        signal = nullptr;
    }
    remotes.clear();
    // The next socket's first response is then judged as a join again.
    joinReceived = false;
    incoming.failAll(streamError);
}

void Room::Impl::endSession(DisconnectReason reason) {
    // Incrementing the epoch first makes any recovery coroutine stale, so it returns at its next
    // check instead of retrying.
    ++recoveryEpoch;
    joining = false;
    rejoining = false;
    resuming = false;
    teardown(QStringLiteral("the room disconnected"));
    q->state_ = ConnectionState::disconnected;
    q->local_.reset();
    emit q->disconnected(reason);
}

// --- recovering a dropped connection ----------------------------------------------------

void Room::Impl::startRecovery(bool resume, DisconnectReason reason) {
    // Only a connected room starts recovering; a drop in any other state is handled by the join,
    // resume or republishing paths.
    if (q->state_ != ConnectionState::connected) {
        return;
    }
    qInfo("livekit: the connection to the room dropped (%s)", qPrintable(toString(reason)));
    q->state_ = ConnectionState::reconnecting;
    dropReason = reason;
    const quint64 epoch = ++recoveryEpoch;
    remotesBeforeDrop = remotes.identities();
    microphoneWasOn = media && media->microphoneOn();
    microphoneLost = false;
    // Only the signal goes now; the peers stay, since a resume reuses them.
    dropSignal();
    // Streams under way are cut: neither side can tell how much of them arrived.
    incoming.failAll(QStringLiteral("the connection to the room dropped"));
    // Fails queued and waiting sends; a new sender comes from the next join or from
    // finishRecovery.
    if (sender) {
        sender->close();
        sender.reset();
    }
    const QPointer<Room> room(q);
    emit q->reconnecting();
    // A reconnecting handler may destroy or disconnect the room, so recovery starts only if it
    // still exists and its epoch is current.
    if (room && !stale(epoch)) {
        QCoro::connect(recover(resume, epoch), q, [] {});
    }
}

// The epoch goes first so every woken wait gives up; finishConnect acts only during a join attempt
// and finishResume only during a resume, so each step touches only its own phase.
void Room::Impl::stopRecovery() {
    ++recoveryEpoch;
    finishConnect(QStringLiteral("the room disconnected"));
    rejoining = false;
    finishResume(false);
    resuming = false;
    if (const auto pause = std::exchange(pauseCompletion, nullptr)) {
        emit pause->done();
    }
}

QCoro::Task<> Room::Impl::recover(bool resume, quint64 epoch) {
    const QPointer<Room> room(q);
    // One deadline caps the whole recovery: the resume, every join and every pause.
    const QDeadlineTimer deadline(options.recoveryTimeout);
    // A resume is tried only when asked for, allowed by the server and both PeerConnections still
    // stand; otherwise recovery goes straight to new joins.
    if (resume && !resumeDisabled && publisher && subscriber && !publisher->hasFailed() &&
        !subscriber->hasFailed()) {
        const bool resumed = co_await resumeSession(deadline);
        if (!room || stale(epoch)) {
            co_return;
        }
        if (resumed) {
            finishRecovery();
            co_return;
        }
    }
    // Joins repeat until the deadline; between failures the pause lasts rejoinPause or what is
    // left, e.g. 400 ms left gives a 400 ms pause, and stopRecovery can end it early.
    while (!deadline.hasExpired()) {
        const bool joined = co_await joinAgain(epoch, deadline);
        if (!room || stale(epoch)) {
            co_return;
        }
        if (joined) {
            finishRecovery();
            co_return;
        }
        const auto pause = pauseCompletion = std::make_shared<ConnectCompletion>();
        co_await qCoro(pause.get(), &ConnectCompletion::done,
                       std::min(rejoinPause, remaining(deadline)));
        if (!room || stale(epoch)) {
            co_return;
        }
    }
    // The deadline passed without success: the session ends with the reason of the drop.
    endSession(dropReason);
}

QCoro::Task<bool> Room::Impl::resumeSession(QDeadlineTimer deadline) {
    const QPointer<Room> room(q);
    // The resume reuses the signal URL with reconnect=1, the participant's sid and the reason
    // code.
    QUrl url = signalUrl;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sid"), localSid);
    query.addQueryItem(QStringLiteral("reconnect_reason"),
                       QString::number(static_cast<int>(ResumeReason::signalDisconnected)));
    url.setQuery(query);
    resuming = true;
    reconnectAnswered = false;
    resumeOutcome.reset();
    const auto done = resumeCompletion = std::make_shared<ConnectCompletion>();
    openSignal(url);
    const auto limit = std::min(options.resumeTimeout, remaining(deadline));
    co_await qCoro(done.get(), &ConnectCompletion::done, limit);
    // A newer resume replaced the completion, so this one no longer decides anything.
    if (!room || done != resumeCompletion) {
        co_return false;
    }
    // Cleared first, so finishResume ignores anything arriving after the wait.
    resuming = false;
    const bool resumed = resumeOutcome.value_or(false);
    if (!resumed) {
        // A failed resume drops its socket; a new join opens its own.
        dropSignal();
    }
    co_return resumed;
}

void Room::Impl::onResumeResponse(const proto::SignalResponse& response) {
    if (response.has_leave()) {
        finishResume(false);
        return;
    }
    // A server that keeps the participant answers with a ReconnectResponse first (older
    // ones send nothing special): the participant, its tracks and channels live on.
    reconnectAnswered = true;
    // The ping restarts on the new socket with the timing from the join.
    signal->startPing(ping.interval, ping.timeout);
    sendSyncState();
    // Resuming needs the publisher's transport still up, as the offer below cannot restart ICE.
    if (!publisher || publisher->hasFailed()) {
        finishResume(false);
        return;
    }
    // A new offer on the publisher, answered by the server; the official SDKs ask for an
    // ICE restart here, which webrtcbin 1.22 cannot do, so the transport must still be
    // up (a failed PeerConnection leads to a new join instead).
    QCoro::connect(offerAfterResume(resumeCompletion), q, [] {});
}

// attempt is the resume's completion when this began; a different one afterwards means the resume
// was superseded.
QCoro::Task<> Room::Impl::offerAfterResume(std::shared_ptr<ConnectCompletion> attempt) {
    const QPointer<Room> room(q);
    if (!media) {
        finishResume(false);
        co_return;
    }
    // Through the publisher's negotiation guard: an offer of its own in flight would take
    // this offer's answer, or this one its answer.
    const QPointer<detail::MediaPublisher> publishing = media;
    const bool answered = co_await publishing->offerAfterResume();
    if (!room || attempt != resumeCompletion) {
        co_return;
    }
    // Resumed only if the offer was answered and both PeerConnections still stand.
    finishResume(answered && publisher && !publisher->hasFailed() && subscriber &&
                 !subscriber->hasFailed());
}

void Room::Impl::sendSyncState() {
    if (!signal || !subscriber || !publisher) {
        return;
    }
    proto::SignalRequest request;
    proto::SyncState& sync = *request.mutable_sync_state();
    // The subscriber's last negotiation: the server's offer and our answer.
    if (const QString answer = subscriber->currentLocalDescription(); !answer.isEmpty()) {
        sync.mutable_answer()->set_type("answer");
        sync.mutable_answer()->set_sdp(answer.toStdString());
    }
    if (const QString offer = subscriber->currentRemoteDescription(); !offer.isEmpty()) {
        sync.mutable_offer()->set_type("offer");
        sync.mutable_offer()->set_sdp(offer.toStdString());
    }
    // Nothing subscribed by hand (auto_subscribe is off).
    sync.mutable_subscription()->set_subscribe(true);
    if (media) {
        for (const proto::TrackPublishedResponse& track : media->sendingTracks()) {
            *sync.add_publish_tracks() = track;
        }
    }
    // Only channels that already have an SCTP stream id are reported.
    const auto addChannel = [&](PeerConnection& peer, DataChannelKind kind, const char* label,
                                proto::SignalTarget target) {
        const int id = peer.channelId(kind);
        if (id >= 0) {
            proto::DataChannelInfo& info = *sync.add_data_channels();
            info.set_label(label);
            info.set_id(static_cast<quint32>(id));
            info.set_target(target);
        }
    };
    addChannel(*publisher, DataChannelKind::lossy, "_lossy", proto::PUBLISHER);
    addChannel(*publisher, DataChannelKind::reliable, "_reliable", proto::PUBLISHER);
    addChannel(*subscriber, DataChannelKind::lossy, "_lossy", proto::SUBSCRIBER);
    addChannel(*subscriber, DataChannelKind::reliable, "_reliable", proto::SUBSCRIBER);
    signal->send(request);
}

void Room::Impl::finishResume(bool resumed) {
    // Ignored outside a resume and after the first outcome, so the first of success, failure,
    // leave or close decides it.
    if (!resuming || resumeOutcome) {
        return;
    }
    resumeOutcome = resumed;
    emit resumeCompletion->done();
}

QCoro::Task<bool> Room::Impl::joinAgain(quint64 epoch, QDeadlineTimer deadline) {
    const QPointer<Room> room(q);
    // Each join starts from nothing: the old peers, media and signal are torn down first.
    teardown(QStringLiteral("the connection to the room dropped"));
    rejoining = true;
    // rejoining is set before the attempt so any failure keeps state_ reconnecting.
    startAttempt(signalUrl, token);
    const auto done = completion;
    // The wait is skipped when the attempt has already finished.
    if (!outcome) {
        co_await qCoro(done.get(), &ConnectCompletion::done,
                       std::min(options.connectTimeout, remaining(deadline)));
    }
    if (!room || stale(epoch)) {
        co_return false;
    }
    // A time-out without an answer becomes a failure, which tears the attempt down.
    if (!outcome) {
        finishConnect(
            QStringLiteral("no answer from the LiveKit server at %1").arg(hostOf(signalUrl)));
    }
    rejoining = false;
    if (outcome && *outcome) {
        qInfo("livekit: joining the room again failed: %s", qPrintable(**outcome));
        co_return false;
    }
    // The participant keeps its object across joins but takes the new sid.
    if (q->local_) {
        q->local_->sid_ = localSid;
    }
    // Publishing again is part of the recovery and ends with it.
    if (media) {
        // Publishing again shares the recovery deadline; finishRecovery lifts it to Forever.
        media->setDeadline(deadline);
    }
    // The tracks again, in the new PeerConnections.
    std::erase_if(videoTracks, [](const std::weak_ptr<LocalVideoTrack>& weak) {
        const auto track = weak.lock();
        return !track || !track->stream();
    });
    // A copy is walked, since other code may change videoTracks while a publish is awaited.
    const auto tracks = videoTracks;
    for (const std::weak_ptr<LocalVideoTrack>& weak : tracks) {
        const auto track = weak.lock();
        if (!track || !track->stream() || !media) {
            continue;
        }
        const QPointer<detail::MediaPublisher> publishing = media;
        try {
            co_await publishing->publishVideo(track);
        } catch (const std::exception& error) {
            qInfo("livekit: the screen share could not be published again: %s", error.what());
            // A screen share that cannot be published again fails this join, and recover tries
            // another.
            co_return false;
        }
        if (!room || stale(epoch)) {
            co_return false;
        }
    }
    if (microphoneWasOn && media) {
        const QPointer<detail::MediaPublisher> publishing = media;
        try {
            co_await publishing->setMicrophoneEnabled(true);
        } catch (const std::exception& error) {
            qInfo("livekit: the microphone could not be published again: %s", error.what());
            // A lost microphone does not fail the join; it is reported after reconnected.
            microphoneLost = true;
        }
        if (!room || stale(epoch)) {
            co_return false;
        }
    }
    co_return true;
}

void Room::Impl::finishRecovery() {
    qInfo("livekit: back in the room");
    if (media) {
        // Media publishing is no longer bound to the recovery deadline.
        media->setDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
    }
    // A resume keeps no sender, since the drop closed it, so one is made here on the same
    // publisher.
    if (!sender && publisher) {
        sender = std::make_shared<detail::ReliableSender>(publisher);
    }
    // Connected before the emits, so handlers see a connected room and can tell whether another
    // handler changed it.
    q->state_ = ConnectionState::connected;
    const QPointer<Room> room(q);
    const QStringList now = remotes.identities();
    const QStringList before = std::exchange(remotesBeforeDrop, {});
    // Those gone are reported first, then newcomers; each emit may disconnect or destroy the room,
    // which ends the reporting.
    for (const QString& identity : before) {
        if (!now.contains(identity)) {
            emit q->participantDisconnected(identity);
            if (!room || q->state_ != ConnectionState::connected) {
                return;
            }
        }
    }
    for (const QString& identity : now) {
        if (!before.contains(identity)) {
            emit q->participantConnected(identity);
            if (!room || q->state_ != ConnectionState::connected) {
                return;
            }
        }
    }
    emit q->reconnected();
    // A microphone lost during the new join is reported once, after reconnected.
    if (room && microphoneLost && q->state_ == ConnectionState::connected) {
        microphoneLost = false;
        emit q->microphoneSwitchedOff();
    }
}

// --- Room -------------------------------------------------------------------------------

Room::Room(RoomOptions options, QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {
    d_->q = this;
    d_->options = std::move(options);
}

Room::~Room() {
    // A recovery's waits end now rather than at their time-outs, which may come long after
    // the program has finished with the room.
    if (state_ == ConnectionState::reconnecting) {
        // Stopping ends the recovery's waits at once rather than at their time-outs.
        d_->stopRecovery();
    }
    if (d_->sender) {
        // Writers still holding the sender fail instead of touching a destroyed room.
        d_->sender->close();
    }
}

QCoro::Task<> Room::connect(QString url, QString token) {
    // Only a disconnected room connects; recovery reconnects on its own.
    if (state_ != ConnectionState::disconnected) {
        throw ConnectError("the room is already connected or connecting");
    }
    ClientIdentity client;
    client.version = d_->options.clientVersion;
    const std::optional<QUrl> signalUrl = livekit::signalUrl(url, client);
    if (!signalUrl) {
        throw ConnectError(QStringLiteral("\"%1\" is not a LiveKit URL (ws, wss, http or https)")
                               .arg(url)
                               .toStdString());
    }
    state_ = ConnectionState::connecting;
    d_->startAttempt(*signalUrl, token);
    const auto completion = d_->completion;
    const QPointer<Room> self(this);
    // The wait is skipped when the attempt has already finished.
    if (!d_->outcome) {
        co_await qCoro(completion.get(), &ConnectCompletion::done, d_->options.connectTimeout);
    }
    // The room died while the attempt was pending.
    if (!self) {
        throw ConnectError("the room was destroyed while connecting");
    }
    // No answer within connectTimeout fails the attempt; e.g. 10000 ms is reported as "10 s".
    if (!d_->outcome) {
        const double seconds = static_cast<double>(d_->options.connectTimeout.count()) / 1000.0;
        d_->finishConnect(QStringLiteral("no answer from the LiveKit server at %1 within %2 s")
                              .arg(hostOf(*signalUrl))
                              .arg(seconds));
    }
    if (const std::optional<QString>& error = *d_->outcome; error) {
        throw ConnectError(error->toStdString());
    }
}

QStringList Room::remoteParticipantIdentities() const {
    return d_->remotes.identities();
}

QString Room::remoteParticipantName(const QString& identity) const {
    return d_->remotes.name(identity);
}

void Room::registerByteStreamHandler(const QString& topic, ByteStreamHandler handler) {
    d_->incoming.registerHandler(topic, std::move(handler));
}

void Room::unregisterByteStreamHandler(const QString& topic) {
    d_->incoming.unregisterHandler(topic);
}

QCoro::Task<> Room::disconnect() {
    if (state_ == ConnectionState::disconnected) {
        co_return;
    }
    // While connecting, the leave goes out on the joining socket and the attempt is failed, which
    // tears down and marks the room disconnected; the pending connect throws "the connect was
    // cancelled".
    if (state_ == ConnectionState::connecting) {
        if (d_->signal) {
            co_await d_->signal->leave(leaveFlushTimeout);
        }
        d_->finishConnect(QStringLiteral("the connect was cancelled"));
        co_return;
    }
    if (state_ == ConnectionState::reconnecting) {
        d_->stopRecovery();
    }
    const QPointer<Room> self(this);
    // Taken out before teardown, so teardown does not abort it before the leave is sent.
    QPointer<detail::SignalClient> signal = d_->signal;
    d_->signal = nullptr;  // keep it past the teardown until the leave is out
    d_->teardown(QStringLiteral("the room disconnected"));
    state_ = ConnectionState::disconnected;
    local_.reset();
    if (signal) {
        co_await signal->leave(leaveFlushTimeout);
        // The client may be deleted with the room during the wait.
        if (signal) {
            signal->deleteLater();
        }
    }
    // The room may be destroyed during the leave.
    if (self) {
        emit disconnected(DisconnectReason::clientInitiated);
    }
}

QCoro::Task<> Room::dispose() {
    co_await disconnect();
    d_->incoming = detail::IncomingStreams{};
}

QCoro::Task<> Room::publishData(QByteArray payload, DataPublishOptions options) {
    // A reconnecting room has no sender, so publishing fails rather than waiting.
    if (state_ != ConnectionState::connected || !d_->sender) {
        throw RoomError("the room is not connected");
    }
    // E.g. a 15001-byte payload throws; larger content goes through streamBytes.
    if (payload.size() > maxDataPayload) {
        throw RoomError(QStringLiteral("a data packet carries at most %1 bytes (this one has "
                                       "%2); send larger content as a byte stream")
                            .arg(maxDataPayload)
                            .arg(payload.size())
                            .toStdString());
    }
    proto::DataPacket packet;
    const bool reliable = options.delivery == DataDelivery::reliable;
    packet.set_kind(reliable ? proto::DataPacket::RELIABLE : proto::DataPacket::LOSSY);
    packet.set_participant_identity(d_->localIdentity.toStdString());
    proto::UserPacket& user = *packet.mutable_user();
    user.set_payload(payload.constData(), static_cast<std::size_t>(payload.size()));
    user.set_topic(options.topic.toStdString());
    for (const QString& identity : options.destinationIdentities) {
        packet.add_destination_identities(identity.toStdString());
    }
    // Copied before suspending: the room may close and reset its sender meanwhile, and the copy
    // keeps the closed one so the send fails with RoomError.
    const auto sender = d_->sender;
    std::vector<QByteArray> packets{serialise(packet)};
    co_await sender->send(std::move(packets),
                          reliable ? DataChannelKind::reliable : DataChannelKind::lossy);
}

QCoro::Task<std::unique_ptr<ByteStreamWriter>> Room::streamBytes(StreamBytesOptions options) {
    if (state_ != ConnectionState::connected || !d_->sender) {
        throw RoomError("the room is not connected");
    }
    ByteStreamInfo info;
    info.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.topic = options.topic;
    info.name = options.name;
    info.mimeType = options.mimeType;
    info.totalSize = options.totalSize;
    info.attributes = options.attributes;
    info.timestampMs = QDateTime::currentMSecsSinceEpoch();
    const auto sender = d_->sender;
    std::vector<QByteArray> packets{
        detail::streamHeaderPacket(info, options.destinationIdentities)};
    co_await sender->send(std::move(packets), DataChannelKind::reliable);
    // The writer holds the shared sender, so its later sends fail once the room closes it.
    co_return std::make_unique<ByteStreamWriter>(sender, std::move(info),
                                                 std::move(options.destinationIdentities));
}

QCoro::Task<std::shared_ptr<LocalVideoTrack>> Room::createScreenShareTrack(
    ScreenShareOptions options) {
    if (!d_->options.screenCapture) {
        d_->options.screenCapture = media::ScreenCapture::create();
    }
    media::ScreenShareSettings settings;
    settings.sourceId = options.sourceId;
    // E.g. captureFps 30 with maxFramerate 15 gives 15; values below 1 give 1.
    settings.framesPerSecond = std::max(1, std::min(options.captureFps, options.maxFramerate));
    settings.maxSizePx = QSize(options.maxWidth, options.maxHeight);
    settings.maxBitrate = options.maxBitrate;
    media::ScreenStream screen = media::createScreenStream(*d_->options.screenCapture, settings);
    auto starting = screen.stream->start();
    co_await std::move(starting);
    co_return std::make_shared<LocalVideoTrack>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                QStringLiteral("screen"), screen.sizePx,
                                                options.maxBitrate, std::move(screen.stream));
}

QCoro::Task<> LocalParticipant::publishTrack(std::shared_ptr<LocalVideoTrack> track) {
    if (!room_ || !room_->d_->media) {
        throw RoomError("the room is not connected");
    }
    const QPointer<detail::MediaPublisher> media = room_->d_->media;
    const QPointer<Room> room = room_;
    auto publishing = media->publishVideo(track);
    co_await std::move(publishing);
    // Remembered only after publishing succeeds, so a new join publishes it again.
    if (room) {
        room->d_->videoTracks.push_back(track);
    }
}

QCoro::Task<> LocalParticipant::setMicrophoneEnabled(bool enabled) {
    if (!room_ || !room_->d_->media) {
        throw RoomError("the room is not connected");
    }
    const QPointer<detail::MediaPublisher> media = room_->d_->media;
    auto switching = media->setMicrophoneEnabled(enabled);
    co_await std::move(switching);
}

QCoro::Task<> LocalParticipant::publishData(QByteArray payload, DataPublishOptions options) {
    if (!room_) {
        throw RoomError("the room is gone");
    }
    // Throws when the room is not connected.
    co_await room_->publishData(std::move(payload), std::move(options));
}

QCoro::Task<std::unique_ptr<ByteStreamWriter>> LocalParticipant::streamBytes(
    StreamBytesOptions options) {
    if (!room_) {
        throw RoomError("the room is gone");
    }
    co_return co_await room_->streamBytes(std::move(options));
}

}  // namespace quorva::livekit

#include "room.moc"
