// What the room reads from the server, apart from the transport: the remote participant
// roster from the join response and participant updates, the ping timing, trickled ICE
// candidates and incoming data packets. No network and no GStreamer here, so the parsing
// can be tested and fuzzed on its own.
#pragma once

#include "ice_candidate.h"
#include "incoming_streams.h"

#include <livekit_models.pb.h>
#include <livekit_rtc.pb.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorva::livekit::detail {

/// The remote participants in the order they joined. Thread: the room's thread.
class RemoteRoster {
public:
    struct Change {
        enum class Kind { joined, left };
        Kind kind;
        QString identity;
    };

    /// Starts over from the join response's other participants, oldest first.
    void reset(const ::livekit::JoinResponse& join);
    /// Applies one participant update and returns who joined and who left, in the
    /// update's order. Entries about the local participant and entries older than what
    /// is known are skipped; an identity seen again under a new sid is reported as having
    /// left and joined again (a second join under one identity pushes the first out).
    std::vector<Change> apply(const ::livekit::ParticipantUpdate& update, const QString& localSid,
                              const QString& localIdentity);
    void clear() { remotes_.clear(); }
    QStringList identities() const;
    /// The display name a present participant joined with; empty when none or absent.
    QString name(const QString& identity) const;

private:
    struct Remote {
        QString sid;
        QString identity;
        QString name;
        quint32 version = 0;
    };
    std::vector<Remote> remotes_;
};

struct PingTiming {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds timeout;
};

/// The ping interval and time-out the join response asks for: LiveKit's defaults (5 s
/// and 15 s) when a value is missing, and never longer than a QTimer can count.
PingTiming pingTiming(const ::livekit::JoinResponse& join);

/// Reads a trickled candidate (an RTCIceCandidateInit in JSON); none when it is not one.
std::optional<IceCandidateInit> parseCandidateInit(const std::string& json);

/// One user packet as the room reports it.
struct UserData {
    QByteArray payload;
    QString topic;
    QString senderIdentity;
};

/// Reads one message from a data channel: user packets go to `onUser`, stream header,
/// chunk and trailer packets to `streams`; anything else, or bytes that are not a
/// DataPacket, is dropped.
void routeDataPacket(const QByteArray& message, IncomingStreams& streams,
                     const std::function<void(UserData)>& onUser);

}  // namespace quorva::livekit::detail
