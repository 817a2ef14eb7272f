// A LiveKit room: who is in it, who sees and hears whom, and the data passed between its
// participants.
#pragma once

#include "rtc/participant.h"
#include "rtc/wall_clock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace quorva::devstack {

/// What the server says about itself in every join response.
struct ServerDetails {
    std::string version = "1.9.0";
    int protocol = 17;
    std::string nodeId;
    /// Offered to every participant, each entry with its own credentials.
    std::vector<livekit::ICEServer> iceServers;
};

/// One room: its participants, who sees whom, and the forwarding of data packets
/// between them. Participants of different rooms never see each other or their data.
/// Thread: Qt thread only.
class Room : public QObject {
    Q_OBJECT
public:
    Room(QString name, QString sid, ServerDetails server, SignalTiming timing, Clock clock,
         DepartureTiming departure = {}, QObject* parent = nullptr);
    ~Room() override;

    const QString& name() const { return name_; }
    std::size_t participantCount() const { return participants_.size(); }

    /// Admits a participant: a participant with the same identity is told to leave
    /// (DUPLICATE_IDENTITY), the newcomer receives its join response and the others
    /// learn about it.
    void join(std::unique_ptr<Participant> participant);

    /// A client resumes (reconnect=1) the participant `sid` with `identity` on a new
    /// signalling socket: it keeps its sid, tracks and subscriptions and hears of the
    /// room as it is now. False (nothing done) when there is no such participant, e.g.
    /// once it stayed away longer than its departure window.
    bool resume(const std::string& identity, const QString& sid,
                std::unique_ptr<SignalChannel>& signal);
    /// Removes (CONNECTION_TIMEOUT) every participant whose signalling socket has been
    /// gone longer than its departure window; returns how many.
    std::size_t removeDeparted();
    /// Drops the signalling connection of every participant that sent nothing for the
    /// ping time-out (it may still resume); returns how many.
    std::size_t dropSilent();

    /// Sends every participant away (ROOM_DELETED) and removes them.
    void close();

    // What the RoomService API reads and does.
    enum class AdminError { participantNotFound, trackNotFound };
    livekit::Room info() const;
    /// Every participant, hidden ones included, as others would see them.
    std::vector<livekit::ParticipantInfo> participantInfos() const;
    /// Sends the participant away (PARTICIPANT_REMOVED); false when there is none.
    bool removeParticipant(const std::string& identity);
    /// Tells the participant to leave with `action` (or, without one, closes its signalling
    /// socket without a word) as a server in trouble does; false when there is none.
    bool disconnectParticipant(const std::string& identity,
                               std::optional<livekit::LeaveRequest::Action> action);
    std::variant<livekit::TrackInfo, AdminError> mutePublishedTrack(const std::string& identity,
                                                                    const std::string& trackSid,
                                                                    bool muted);
    /// Applies the update and tells everyone, the participant itself too.
    std::variant<livekit::ParticipantInfo, AdminError> updateParticipant(
        const livekit::UpdateParticipantRequest& request);
    /// Starts or stops sending the named tracks to the participant, as its own
    /// UpdateSubscription would.
    std::optional<AdminError> updateSubscriptions(
        const livekit::UpdateSubscriptionsRequest& request);
    /// Whether a newcomer with `identity` would make more than `maxParticipants` (one
    /// with the same identity is replaced, so it does not count).
    bool isFullFor(const std::string& identity, std::size_t maxParticipants) const;

    /// Sends away (CONNECTION_TIMEOUT) and removes every participant whose transport has
    /// not connected `limit` after it joined; returns how many.
    std::size_t removeUnconnected(TimePoint now, std::chrono::milliseconds limit);
    /// Sends away (MEDIA_FAILURE) and removes every receiver that has held others' data
    /// back for `limit` without draining to the low mark, so that a client that stopped
    /// reading cannot stall the room's senders for ever; returns how many.
    std::size_t removeStalledReceivers(TimePoint now, std::chrono::milliseconds limit);

signals:
    /// The last participant left.
    void emptied();

private:
    void remove(const QString& sid, livekit::DisconnectReason reason);
    void forwardData(Participant& sender, DataChannelKind kind, const QByteArray& bytes);
    /// Back-pressure: `receiver` has too much of the room's data unsent, so `sender`'s
    /// data is not read until every receiver that holds it back has drained.
    void holdData(Participant& sender, const Participant& receiver);
    /// `receiver` drained (or left): the senders it alone held back are read again.
    void releaseData(const QString& receiverSid);
    /// Tells the others (and, with `toItself`, the participant too) its current info.
    void broadcast(const Participant& about, bool toItself = false);
    void publishTrack(Participant& publisher, const livekit::TrackInfo& track);
    void unpublishTrack(const QString& trackSid);
    void updateSubscription(Participant& subscriber, const std::vector<std::string>& trackSids,
                            bool subscribe);
    std::vector<ForwardedTrack> tracksFor(const Participant& subscriber) const;
    livekit::JoinResponse joinResponseFor(const Participant& participant) const;
    livekit::ServerInfo serverInfo() const;
    livekit::ClientConfiguration clientConfiguration() const;
    Participant* find(const QString& sid) const;
    Participant* findByIdentity(const std::string& identity) const;

    QString name_;
    QString sid_;
    ServerDetails server_;
    SignalTiming timing_;
    Clock clock_;
    DepartureTiming departure_;
    TimePoint createdAt_;
    /// When each participant that lost its signalling socket leaves for good, by sid.
    std::map<QString, TimePoint> departures_;
    std::uint32_t version_ = 0;
    std::vector<std::unique_ptr<Participant>> participants_;
    /// Every published track of the room, as its subscribers receive it.
    std::vector<ForwardedTrack> tracks_;
    /// Subscriptions asked for (subscriber sid, track sid) while the track was announced
    /// but not yet negotiated.
    std::vector<std::pair<QString, QString>> awaitedSubscriptions_;
    /// Senders whose data is not read, by sid, with the sids of the receivers that hold
    /// each one back.
    std::map<QString, std::set<QString>> dataHolds_;
    /// Since when each receiver that holds a sender back has done so without draining.
    std::map<QString, TimePoint> holdingSince_;
};

}  // namespace quorva::devstack
