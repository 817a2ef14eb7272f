// The LiveKit-compatible signalling server: the /rtc routes clients join rooms by, and the
// rooms themselves.
#pragma once

#include "http/http_server.h"
#include "rtc/credentials.h"
#include "rtc/peer_transport.h"
#include "rtc/room.h"
#include "rtc/wall_clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace quorva::devstack {

struct RtcSettings {
    ApiCredentials credentials;
    ServerDetails server;
    SignalTiming timing;
    qint64 maxSignalFrameBytes = 1024 * 1024;
    /// A signalling client that leaves more than this unread is disconnected.
    qint64 maxUnsentSignalBytes = 4 * 1024 * 1024;
    /// The same for data forwarded to a participant's channels.
    qint64 maxUnsentDataBytes = 16 * 1024 * 1024;
    /// Back-pressure: while a receiver has more than this unsent, the senders of what it
    /// waits for are not read, until it is down to the low mark. 0: no back-pressure.
    qint64 dataHighMark = 1024 * 1024;
    qint64 dataLowMark = 512 * 1024;
    /// A receiver that holds senders back this long without reaching the low mark is
    /// disconnected.
    std::chrono::milliseconds dataStallLimit{30'000};
    std::size_t maxParticipantsPerRoom = 8;
    /// Participants whose transport has not connected this long after joining are removed.
    std::chrono::milliseconds connectTimeout{15'000};
    /// How long a participant whose signalling socket is gone may still resume.
    DepartureTiming departure;
    /// True when the process is about to run out of file descriptors; new participants
    /// (two PeerConnections each) are then refused. Empty: never.
    std::function<bool()> descriptorsLow;
};

/// The LiveKit-compatible signalling service: the routes under /rtc and the rooms.
/// Tokens are verified before a WebSocket is upgraded. Thread: Qt thread only.
class RtcService : public QObject {
    Q_OBJECT
public:
    /// Says whether a room may still be joined; a valid token for a room it refuses gets 401.
    using RoomAdmission = std::function<bool(const QString& room)>;

    RtcService(RtcSettings settings, PeerTransportFactory transports, Clock clock,
               QObject* parent = nullptr);
    ~RtcService() override;

    /// Adds /rtc, /rtc/validate, /rtc/v1 and /rtc/v1/validate to the server.
    void addRoutes(HttpServer& server);

    std::size_t roomCount() const { return rooms_.size(); }

    /// Sends everyone in the room of that name away; false when there is no such room.
    bool closeRoom(const QString& name);
    /// The open room of that name, or null.
    Room* room(const QString& name) const;
    /// Every open room, by name.
    std::vector<Room*> rooms() const;

    /// Removes the participants of every room that have not connected in time (the
    /// service does this every second by itself); returns how many.
    std::size_t removeUnconnected();
    /// Removes the participants of every room that lost their signalling socket and did
    /// not resume within their departure window (also done every second); returns how many.
    std::size_t removeDeparted();
    /// Drops the signalling connection of every participant that sent nothing for its
    /// ping time-out (also done every second); returns how many.
    std::size_t dropSilent();
    /// Removes the receivers that have held back others' data too long (also done every
    /// second); returns how many.
    std::size_t removeStalledReceivers();

    /// Lets the owner of the rooms refuse joins to rooms it has closed (by default every
    /// room with a valid token is admitted).
    void setRoomAdmission(RoomAdmission admission) { admission_ = std::move(admission); }

private:
    struct Refusal {
        int status;
        QByteArray text;
    };
    /// The verified claims, or why the request may not join.
    std::variant<AccessClaims, Refusal> authorize(const HttpRequest& request) const;
    HttpServer::RouteResult handleSignal(const HttpRequest& request);
    HttpServer::RouteResult handleValidate(const HttpRequest& request);
    void admit(AccessClaims claims, ClientDetails client, std::optional<QString> resumedSid,
               std::unique_ptr<WebSocketConnection> connection);
    Room& roomNamed(const QString& name);

    RtcSettings settings_;
    PeerTransportFactory transports_;
    Clock clock_;
    RoomAdmission admission_;
    std::map<QString, std::unique_ptr<Room>> rooms_;
    QTimer connectSweep_;
};

}  // namespace quorva::devstack
