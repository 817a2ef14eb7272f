/*
 * Keeps one room's participants, the tracks they publish and the state of data forwarding between
 * them. join() connects each participant's signals to the room's handlers and starts it with a
 * join response. Every later change to a participant takes a new value of the shared counter
 * version_ and is broadcast to the others. remove() is the single way out: it clears the leaver's
 * entries in departures_, dataHolds_, holdingSince_ and awaitedSubscriptions_, announces the
 * departure, unpublishes its tracks and emits emptied() after the last one. removeDeparted(),
 * dropSilent(), removeUnconnected() and removeStalledReceivers() expire participants by time only
 * when they are called.
 */
#include "rtc/room.h"

#include "http/log_text.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcRoom, "quorva.devstack.room")

namespace {

// Rounds up to whole seconds and keeps the result between 1 and INT32_MAX: 1500 ms gives 2, 200 ms
// gives 1, and 0 ms also gives 1.
std::int32_t wholeSeconds(std::chrono::milliseconds length) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(length).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, 1, INT32_MAX));
}

}  // namespace

// createdAt_ is read from clock_() in this list. Members initialise in declaration order, so
// clock_ must be declared before createdAt_.
Room::Room(QString name, QString sid, ServerDetails server, SignalTiming timing, Clock clock,
           DepartureTiming departure, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      sid_(std::move(sid)),
      server_(std::move(server)),
      timing_(timing),
      clock_(std::move(clock)),
      departure_(departure),
      createdAt_(clock_()) {}

Room::~Room() = default;

// Linear search by sid; returns nullptr when no participant has it.
Participant* Room::find(const QString& sid) const {
    const auto it = std::find_if(participants_.begin(), participants_.end(),
                                 [&sid](const auto& p) { return p->sid() == sid; });
    return it == participants_.end() ? nullptr : it->get();
}

// Any participant with the newcomer's identity is made to leave with DUPLICATE_IDENTITY before the
// newcomer is added. The newcomer is announced only after that, so the others never see the same
// identity twice.
void Room::join(std::unique_ptr<Participant> newcomer) {
    // The sids are collected first because remove() erases from participants_, which would
    // invalidate a running loop.
    std::vector<QString> duplicates;
    for (const auto& existing : participants_) {
        if (existing->identity() == newcomer->identity()) {
            duplicates.push_back(existing->sid());
        }
    }
    for (const QString& sid : duplicates) {
        find(sid)->sendLeaveAndClose(livekit::DUPLICATE_IDENTITY,
                                     livekit::LeaveRequest::DISCONNECT);
        // Now, not later: the others must see the old one leave before the new one joins.
        remove(sid, livekit::DUPLICATE_IDENTITY);
    }

    // The reference is taken before the unique_ptr moves into the vector. The object itself does
    // not move, so this reference and the lambdas that capture it stay valid until remove()
    // disconnects them.
    Participant& participant = *newcomer;
    participant.setState(livekit::ParticipantInfo::JOINED, ++version_);
    participants_.push_back(std::move(newcomer));
    qCInfo(lcRoom) << loggable(name_) << "joined:" << participant.sid()
                   << loggable(participant.identity());

    const QString sid = participant.sid();
    // If the participant has already been removed when the queued call runs, remove() finds no
    // entry and returns.
    connect(&participant, &Participant::gone, this, [this, sid](int reason) {
        // Deferred: the participant may be inside one of its own handlers.
        QMetaObject::invokeMethod(
            this,
            [this, sid, reason] { remove(sid, static_cast<livekit::DisconnectReason>(reason)); },
            Qt::QueuedConnection);
    });
    // Records the time by which the participant must resume; removeDeparted() removes it once that
    // time has passed, and resume() erases the entry.
    connect(&participant, &Participant::signalLost, this, [this, sid](bool toldToResume) {
        departures_[sid] =
            clock_() + (toldToResume ? departure_.afterLeaveResume : departure_.afterSignalLoss);
    });
    connect(&participant, &Participant::dataPublished, this,
            [this, &participant](DataChannelKind kind, const QByteArray& bytes) {
                forwardData(participant, kind, bytes);
            });
    // The receiver has caught up with its data, so any senders it held back may be read again.
    connect(&participant, &Participant::dataDrained, this, [this, sid] { releaseData(sid); });
    // A change of tracks counts as a participant change: it gets a new version and goes to the
    // others.
    connect(&participant, &Participant::tracksChanged, this, [this, &participant] {
        participant.setVersion(++version_);
        broadcast(participant);
    });
    connect(&participant, &Participant::trackPublished, this,
            [this, &participant](const livekit::TrackInfo& track) {
                publishTrack(participant, track);
            });
    connect(&participant, &Participant::trackUnpublished, this,
            [this](const livekit::TrackInfo& track) {
                unpublishTrack(QString::fromStdString(track.sid()));
            });
    connect(&participant, &Participant::subscriptionRequested, this,
            [this, &participant](const std::vector<std::string>& trackSids, bool subscribe) {
                updateSubscription(participant, trackSids, subscribe);
            });
    // The publisher of the answered track receives track_subscribed. Unknown tracks are ignored,
    // and so are tracks whose publisher has already left.
    connect(&participant, &Participant::subscriptionAnswered, this, [this](const QString& sid) {
        const auto track = std::find_if(tracks_.begin(), tracks_.end(),
                                        [&sid](const auto& t) { return t.trackSid == sid; });
        if (track == tracks_.end()) {
            return;
        }
        if (Participant* publisher = find(track->participantSid)) {
            livekit::SignalResponse response;
            response.mutable_track_subscribed()->set_track_sid(sid.toStdString());
            publisher->sendSignal(response);
        }
    });
    // The transport connected: the state moves from JOINED to ACTIVE with a new version.
    connect(&participant, &Participant::connected, this, [this, &participant] {
        participant.setState(livekit::ParticipantInfo::ACTIVE, ++version_);
        broadcast(participant);
    });

    // The newcomer gets the room as it is, with its own JOINED state; the broadcast then tells the
    // others about it.
    participant.start(joinResponseFor(participant), tracksFor(participant));
    broadcast(participant);
}

// Succeeds only when the identity is present with the same sid. On false, `signal` is not moved
// from and stays with the caller. On success the departure deadline is cancelled. The client then
// receives a ReconnectResponse, every visible participant plus itself, and the room, in that
// order, and ICE is restarted on its subscriber transport.
bool Room::resume(const std::string& identity, const QString& sid,
                  std::unique_ptr<SignalChannel>& signal) {
    Participant* participant = findByIdentity(identity);
    if (!participant || participant->sid() != sid) {
        return false;
    }
    departures_.erase(sid);
    qCInfo(lcRoom) << loggable(name_) << "resumed:" << sid << loggable(identity);
    livekit::ReconnectResponse response;
    for (const livekit::ICEServer& iceServer : server_.iceServers) {
        *response.add_ice_servers() = iceServer;
    }
    *response.mutable_client_configuration() = clientConfiguration();
    *response.mutable_server_info() = serverInfo();
    participant->resume(std::move(signal), response);

    // What changed while it was away: everyone as they are now, itself included.
    livekit::SignalResponse update;
    for (const auto& other : participants_) {
        // Hidden participants are left out, except the resuming one itself.
        if (other.get() == participant || !other->hidden()) {
            *update.mutable_update()->add_participants() = other->info();
        }
    }
    participant->sendSignal(update);
    livekit::SignalResponse roomUpdate;
    *roomUpdate.mutable_room_update()->mutable_room() = info();
    participant->sendSignal(roomUpdate);
    participant->restartSubscriberIce();
    return true;
}

// A deadline equal to now counts as passed: a deadline of 10 s is removed at 10 s. Returns the
// number removed.
std::size_t Room::removeDeparted() {
    const TimePoint now = clock_();
    std::vector<QString> departed;
    for (const auto& [sid, deadline] : departures_) {
        if (now >= deadline) {
            departed.push_back(sid);
        }
    }
    for (const QString& sid : departed) {
        qCInfo(lcRoom) << loggable(name_) << sid << "did not resume in time";
        remove(sid, livekit::CONNECTION_TIMEOUT);
    }
    return departed.size();
}

// Returns how many participants dropIfSilent() reported as dropped.
std::size_t Room::dropSilent() {
    const TimePoint now = clock_();
    // Dropping one may remove it (one that never connected cannot resume).
    std::vector<QString> sids;
    for (const auto& participant : participants_) {
        sids.push_back(participant->sid());
    }
    std::size_t dropped = 0;
    for (const QString& sid : sids) {
        // The lookup is repeated for each sid because the list can change between iterations.
        if (Participant* participant = find(sid); participant && participant->dropIfSilent(now)) {
            ++dropped;
        }
    }
    return dropped;
}

// Participants with the newcomer's identity are not counted. With a maximum of 2 and A and B
// present, a new A sees 1 other and fits, while C sees 2 and is refused. A maximum of 0 always
// reports full.
bool Room::isFullFor(const std::string& identity, std::size_t maxParticipants) const {
    // A participant with the newcomer's identity makes way for it.
    const auto others =
        std::count_if(participants_.begin(), participants_.end(),
                      [&identity](const auto& p) { return p->identity() != identity; });
    return static_cast<std::size_t>(others) >= maxParticipants;
}

// Removes participants whose transport has not connected within `limit` of joining, telling each
// one CONNECTION_TIMEOUT first. The count includes every sid found, even if its lookup later
// fails.
std::size_t Room::removeUnconnected(TimePoint now, std::chrono::milliseconds limit) {
    std::vector<QString> stalled;
    for (const auto& participant : participants_) {
        if (!participant->hasConnected() && now - participant->joinedAt() >= limit) {
            stalled.push_back(participant->sid());
        }
    }
    for (const QString& sid : stalled) {
        if (Participant* participant = find(sid)) {
            qCInfo(lcRoom) << loggable(name_) << sid << "did not connect its transport in time";
            participant->sendLeaveAndClose(livekit::CONNECTION_TIMEOUT,
                                           livekit::LeaveRequest::DISCONNECT);
            remove(sid, livekit::CONNECTION_TIMEOUT);
        }
    }
    return stalled.size();
}

// holdingSince_ gives the time each receiver first held back some sender's data. Receivers held
// for at least `limit` are disconnected with MEDIA_FAILURE.
std::size_t Room::removeStalledReceivers(TimePoint now, std::chrono::milliseconds limit) {
    std::vector<QString> stalled;
    for (const auto& [sid, since] : holdingSince_) {
        if (now - since >= limit) {
            stalled.push_back(sid);
        }
    }
    for (const QString& sid : stalled) {
        if (Participant* participant = find(sid)) {
            qCInfo(lcRoom) << loggable(name_) << sid << "read too little of its data for"
                           << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                           << "s while others waited for it; disconnecting";
            participant->sendLeaveAndClose(livekit::MEDIA_FAILURE,
                                           livekit::LeaveRequest::DISCONNECT);
            remove(sid, livekit::MEDIA_FAILURE);
        }
    }
    return stalled.size();
}

// A snapshot of the sids is taken because each remove() shrinks participants_. The last removal
// emits emptied().
void Room::close() {
    std::vector<QString> sids;
    for (const auto& participant : participants_) {
        sids.push_back(participant->sid());
    }
    for (const QString& sid : sids) {
        if (Participant* participant = find(sid)) {
            participant->sendLeaveAndClose(livekit::ROOM_DELETED,
                                           livekit::LeaveRequest::DISCONNECT);
            remove(sid, livekit::ROOM_DELETED);
        }
    }
}

// An unknown sid is a no-op, so a removal that is queued and one that is direct can both run.
void Room::remove(const QString& sid, livekit::DisconnectReason reason) {
    const auto it = std::find_if(participants_.begin(), participants_.end(),
                                 [&sid](const auto& p) { return p->sid() == sid; });
    if (it == participants_.end()) {
        return;
    }
    // Ownership is taken before erasing, so the participant lives until its departure is broadcast
    // and its tracks are unpublished.
    std::unique_ptr<Participant> leaving = std::move(*it);
    participants_.erase(it);
    departures_.erase(sid);
    // Drops the holds where the leaver was the sender; releaseData() below lifts the holds where
    // it was a receiver and resumes reading from those senders.
    dataHolds_.erase(sid);
    releaseData(sid);
    // Receivers that held back only this sender no longer stall anyone.
    std::erase_if(holdingSince_, [this](const auto& holding) {
        return std::none_of(dataHolds_.begin(), dataHolds_.end(),
                            [&](const auto& hold) { return hold.second.contains(holding.first); });
    });
    std::erase_if(awaitedSubscriptions_,
                  [&sid](const auto& awaited) { return awaited.first == sid; });
    qCInfo(lcRoom) << loggable(name_) << "left:" << sid
                   << livekit::DisconnectReason_Name(reason).c_str();
    // Cuts every connection from the leaver to the room, so none of the handlers above runs for it
    // during teardown.
    leaving->disconnect(this);
    leaving->setDisconnected(reason, ++version_);
    // The leaver is no longer in participants_, so this update reaches only the others.
    broadcast(*leaving);
    // Collected first because unpublishTrack() erases from tracks_.
    std::vector<QString> leavingTracks;
    for (const ForwardedTrack& track : tracks_) {
        if (track.participantSid == sid) {
            leavingTracks.push_back(track.trackSid);
        }
    }
    for (const QString& trackSid : leavingTracks) {
        unpublishTrack(trackSid);
    }
    // The participant is destroyed before emptied() is emitted.
    leaving.reset();
    if (participants_.empty()) {
        emit emptied();
    }
}

// prepareForwarding() decides whether and how the message is forwarded; an empty result drops it.
// Each other participant that the result is for receives a copy. A receiver left backlogged by its
// copy pauses the sender.
void Room::forwardData(Participant& sender, DataChannelKind kind, const QByteArray& bytes) {
    const auto forwarded = sender.prepareForwarding(kind, bytes);
    if (!forwarded) {
        return;
    }
    for (const auto& receiver : participants_) {
        if (receiver.get() != &sender &&
            forwarded->isFor(receiver->identity(), receiver->sid().toStdString())) {
            receiver->sendData(forwarded->kind, forwarded->bytes);
            if (receiver->dataBacklogged()) {
                holdData(sender, *receiver);
            }
        }
    }
}

// Only the first receiver to hold a sender pauses that sender's reading; later ones join the set.
// try_emplace keeps the earliest hold time of a receiver that holds several senders.
void Room::holdData(Participant& sender, const Participant& receiver) {
    std::set<QString>& holders = dataHolds_[sender.sid()];
    if (holders.empty()) {
        qCInfo(lcRoom) << loggable(name_) << "pauses reading the data of" << sender.sid() << "until"
                       << receiver.sid() << "catches up";
        sender.pauseDataReading(true);
    }
    holders.insert(receiver.sid());
    holdingSince_.try_emplace(receiver.sid(), clock_());
}

// Removes the receiver from every hold set. A sender resumes only when its set becomes empty; sets
// that never held the receiver are left alone, because erase returns 0 for them.
void Room::releaseData(const QString& receiverSid) {
    holdingSince_.erase(receiverSid);
    for (auto it = dataHolds_.begin(); it != dataHolds_.end();) {
        if (it->second.erase(receiverSid) > 0 && it->second.empty()) {
            if (Participant* sender = find(it->first)) {
                qCInfo(lcRoom) << loggable(name_) << "reads the data of" << it->first << "again";
                sender->pauseDataReading(false);
            }
            it = dataHolds_.erase(it);
        } else {
            ++it;
        }
    }
}

// A track without a media feed is not recorded or forwarded.
void Room::publishTrack(Participant& publisher, const livekit::TrackInfo& track) {
    ForwardedTrack forwarded;
    forwarded.trackSid = QString::fromStdString(track.sid());
    forwarded.participantSid = publisher.sid();
    forwarded.kind = track.type() == livekit::AUDIO ? MediaKind::audio : MediaKind::video;
    forwarded.feed = publisher.mediaFeed(track);
    if (!forwarded.feed) {
        return;
    }
    tracks_.push_back(forwarded);
    // The update that announced the track went out first: subscribers know the
    // publication before its media section arrives.
    for (const auto& receiver : participants_) {
        const std::pair<QString, QString> awaited{receiver->sid(), forwarded.trackSid};
        // The pair is erased for every participant, the publisher included. A pending request is
        // used at most once.
        const bool asked = std::erase(awaitedSubscriptions_, awaited) > 0;
        // Participants that subscribe automatically get the track, and so do those that asked for
        // it before it was negotiated.
        if (receiver.get() != &publisher && (receiver->autoSubscribes() || asked)) {
            receiver->subscribe(forwarded);
        }
    }
}

// Unknown sids are ignored. Otherwise the track is forgotten and unsubscribe() is called on every
// participant.
void Room::unpublishTrack(const QString& trackSid) {
    const auto it = std::find_if(tracks_.begin(), tracks_.end(),
                                 [&trackSid](const auto& t) { return t.trackSid == trackSid; });
    if (it == tracks_.end()) {
        return;
    }
    tracks_.erase(it);
    for (const auto& receiver : participants_) {
        receiver->unsubscribe(trackSid);
    }
}

// Each sid first loses any pending request for this subscriber, so repeated requests never pile
// up. Unsubscribing from an unknown track, or from one's own, does nothing.
void Room::updateSubscription(Participant& subscriber, const std::vector<std::string>& trackSids,
                              bool subscribe) {
    for (const std::string& sid : trackSids) {
        const auto track = std::find_if(tracks_.begin(), tracks_.end(), [&sid](const auto& t) {
            return t.trackSid.toStdString() == sid;
        });
        const QString trackSid = QString::fromStdString(sid);
        const std::pair<QString, QString> awaited{subscriber.sid(), trackSid};
        std::erase(awaitedSubscriptions_, awaited);
        if (track == tracks_.end() || track->participantSid == subscriber.sid()) {
            if (!subscribe) {
                continue;
            }
            // A track announced but not yet negotiated by its publisher is sent once
            // it is, as LiveKit keeps a subscription until the track appears.
            const bool announced = std::any_of(
                participants_.begin(), participants_.end(), [&](const auto& participant) {
                    return participant.get() != &subscriber && participant->announces(sid);
                });
            if (announced) {
                awaitedSubscriptions_.push_back(awaited);
            } else {
                subscriber.refuseSubscription(sid, livekit::SE_TRACK_NOTFOUND);
            }
            continue;
        }
        if (subscribe) {
            subscriber.subscribe(*track);
        } else {
            subscriber.unsubscribe(track->trackSid);
        }
    }
}

// The top-level track sids and those of each participant_tracks entry are merged into one list
// without removing duplicates. Only the track sids of each entry are used.
std::optional<Room::AdminError> Room::updateSubscriptions(
    const livekit::UpdateSubscriptionsRequest& request) {
    Participant* subscriber = findByIdentity(request.identity());
    if (!subscriber) {
        return AdminError::participantNotFound;
    }
    std::vector<std::string> trackSids(request.track_sids().begin(), request.track_sids().end());
    for (const auto& tracks : request.participant_tracks()) {
        trackSids.insert(trackSids.end(), tracks.track_sids().begin(), tracks.track_sids().end());
    }
    updateSubscription(*subscriber, trackSids, request.subscribe());
    return std::nullopt;
}

// Returns nothing for a participant that does not subscribe automatically; otherwise returns every
// track except its own.
std::vector<ForwardedTrack> Room::tracksFor(const Participant& subscriber) const {
    std::vector<ForwardedTrack> tracks;
    if (!subscriber.autoSubscribes()) {
        return tracks;
    }
    for (const ForwardedTrack& track : tracks_) {
        if (track.participantSid != subscriber.sid()) {
            tracks.push_back(track);
        }
    }
    return tracks;
}

// A copy goes to the subject only when toItself is set, and to the others only when the subject is
// not hidden.
void Room::broadcast(const Participant& about, bool toItself) {
    livekit::SignalResponse update;
    *update.mutable_update()->add_participants() = about.info();
    for (const auto& receiver : participants_) {
        if (receiver.get() == &about ? toItself : !about.hidden()) {
            receiver->sendSignal(update);
        }
    }
}

Participant* Room::findByIdentity(const std::string& identity) const {
    const auto it = std::find_if(participants_.begin(), participants_.end(),
                                 [&identity](const auto& p) { return p->identity() == identity; });
    return it == participants_.end() ? nullptr : it->get();
}

// creation_time is in whole seconds by integer division: 1234567 ms gives 1234. Hidden
// participants are left out of num_participants, but any participant with published tracks counts
// in num_publishers.
livekit::Room Room::info() const {
    livekit::Room room;
    room.set_sid(sid_.toStdString());
    room.set_name(name_.toStdString());
    const auto createdMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(createdAt_.time_since_epoch())
            .count();
    room.set_creation_time(createdMs / 1000);
    room.set_creation_time_ms(createdMs);
    room.set_num_participants(static_cast<std::uint32_t>(std::count_if(
        participants_.begin(), participants_.end(), [](const auto& p) { return !p->hidden(); })));
    room.set_num_publishers(static_cast<std::uint32_t>(
        std::count_if(participants_.begin(), participants_.end(),
                      [](const auto& p) { return !p->publishedTracks().empty(); })));
    return room;
}

std::vector<livekit::ParticipantInfo> Room::participantInfos() const {
    std::vector<livekit::ParticipantInfo> infos;
    for (const auto& participant : participants_) {
        infos.push_back(participant->info());
    }
    return infos;
}

// Told PARTICIPANT_REMOVED and removed at once; returns false for an unknown identity.
bool Room::removeParticipant(const std::string& identity) {
    Participant* participant = findByIdentity(identity);
    if (!participant) {
        return false;
    }
    const QString sid = participant->sid();
    participant->sendLeaveAndClose(livekit::PARTICIPANT_REMOVED, livekit::LeaveRequest::DISCONNECT);
    remove(sid, livekit::PARTICIPANT_REMOVED);
    return true;
}

// Without an action, only the signalling connection is dropped and the participant stays in the
// room. With an action, it is sent a leave request carrying that action.
bool Room::disconnectParticipant(const std::string& identity,
                                 std::optional<livekit::LeaveRequest::Action> action) {
    Participant* participant = findByIdentity(identity);
    if (!participant) {
        return false;
    }
    if (!action) {
        participant->dropSignal();
    } else {
        // The reasons LiveKit gives: a failed transport for RESUME, a state it cannot
        // repair for RECONNECT.
        participant->sendLeaveAndClose(*action == livekit::LeaveRequest::RESUME
                                           ? livekit::MEDIA_FAILURE
                                           : livekit::STATE_MISMATCH,
                                       *action);
    }
    return true;
}

// Returns the updated track, or an error when either the participant or the track is not found.
std::variant<livekit::TrackInfo, Room::AdminError> Room::mutePublishedTrack(
    const std::string& identity, const std::string& trackSid, bool muted) {
    Participant* participant = findByIdentity(identity);
    if (!participant) {
        return AdminError::participantNotFound;
    }
    auto track = participant->setMutedByServer(trackSid, muted);
    if (!track) {
        return AdminError::trackNotFound;
    }
    return std::move(*track);
}

// After the update the participant gets a new version. The broadcast includes the participant
// itself, so it learns of the change too.
std::variant<livekit::ParticipantInfo, Room::AdminError> Room::updateParticipant(
    const livekit::UpdateParticipantRequest& request) {
    Participant* participant = findByIdentity(request.identity());
    if (!participant) {
        return AdminError::participantNotFound;
    }
    participant->applyUpdate(request);
    participant->setVersion(++version_);
    broadcast(*participant, /*toItself=*/true);
    return participant->info();
}

// Other participants are listed only when not hidden. The ping values pass through wholeSeconds(),
// so a timing below one second is sent as 1. fast_publish is set when the participant may publish
// either media or data.
livekit::JoinResponse Room::joinResponseFor(const Participant& participant) const {
    livekit::JoinResponse join;
    *join.mutable_room() = info();

    *join.mutable_participant() = participant.info();
    for (const auto& other : participants_) {
        if (other.get() != &participant && !other->hidden()) {
            *join.add_other_participants() = other->info();
        }
    }
    for (const livekit::ICEServer& iceServer : server_.iceServers) {
        *join.add_ice_servers() = iceServer;
    }
    join.set_subscriber_primary(true);
    join.set_ping_interval(wholeSeconds(timing_.pingInterval));
    join.set_ping_timeout(wholeSeconds(timing_.pingTimeout));
    *join.mutable_server_info() = serverInfo();
    join.set_server_version(server_.version);
    *join.mutable_client_configuration() = clientConfiguration();
    const auto permission = join.participant().permission();
    join.set_fast_publish(permission.can_publish() || permission.can_publish_data());
    return join;
}

livekit::ServerInfo Room::serverInfo() const {
    livekit::ServerInfo server;
    server.set_edition(livekit::ServerInfo::Standard);
    server.set_version(server_.version);
    server.set_protocol(server_.protocol);
    server.set_node_id(server_.nodeId);
    return server;
}

// Resumption is offered to every client, in both join and reconnect responses.
livekit::ClientConfiguration Room::clientConfiguration() const {
    livekit::ClientConfiguration configuration;
    // A client that loses its signalling connection may resume within its departure window.
    configuration.set_resume_connection(livekit::ENABLED);
    return configuration;
}

}  // namespace quorva::devstack
