/*
 * Turns server messages into room state with no network involved. The join response and later
 * participant updates feed a RemoteRoster, which is a vector of remote participants kept in
 * arrival order. The join response also gives the ping timing. Trickled ICE candidate JSON becomes
 * an IceCandidateInit. Data-channel bytes are parsed as a DataPacket and dispatched by their
 * payload case. reset and apply share one path, so the join snapshot and each later update are
 * filtered by the same rules.
 */
#include "room_messages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace quorva::livekit::detail {

namespace proto = ::livekit;

namespace {

// Used when the join response leaves ping_interval or ping_timeout at zero or below.
constexpr std::chrono::seconds defaultPingInterval{5};
constexpr std::chrono::seconds defaultPingTimeout{15};
// QTimer counts milliseconds in an int.
constexpr std::chrono::milliseconds longestTimer{std::numeric_limits<int>::max()};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A non-positive value takes the fallback, and the result is clamped to longestTimer. For example,
// a server value of 3,000,000 s is 3e9 ms, which exceeds INT_MAX and becomes 2,147,483,647 ms
// (about 24.8 days).
std::chrono::milliseconds timerLength(std::int32_t seconds, std::chrono::seconds fallback) {
    const std::chrono::milliseconds length =
        seconds > 0 ? std::chrono::seconds(seconds) : std::chrono::milliseconds(fallback);
    return std::min(length, longestTimer);
}

}  // namespace

void RemoteRoster::reset(const proto::JoinResponse& join) {
    std::vector<const proto::ParticipantInfo*> others;
    for (const proto::ParticipantInfo& info : join.other_participants()) {
        others.push_back(&info);
    }
    // Sorts by joined_at_ms and falls back to joined_at seconds only when the millisecond values
    // tie, for example when both are zero. stable_sort keeps the server's order for complete ties,
    // and pointers into `join` avoid copying until the update is built.
    std::stable_sort(others.begin(), others.end(), [](const auto* a, const auto* b) {
        return a->joined_at_ms() != b->joined_at_ms() ? a->joined_at_ms() < b->joined_at_ms()
                                                      : a->joined_at() < b->joined_at();
    });
    // Clearing first means apply finds no known sids, so every remaining entry is added as a join
    // in the sorted order; the changes apply returns are discarded.
    remotes_.clear();
    proto::ParticipantUpdate update;
    for (const proto::ParticipantInfo* info : others) {
        *update.add_participants() = *info;
    }
    // The same rules as later updates: never this participant, one entry per identity.
    apply(update, text(join.participant().sid()), text(join.participant().identity()));
}

// Walks the update in order and skips each local or stale entry. A DISCONNECTED entry removes its
// sid, a known sid is refreshed, and anything else is added. For example, if alice is held under
// sid PA_1, an entry for alice under PA_2 is not found by sid, so PA_1 is erased and "left alice"
// then "joined alice" are reported.
std::vector<RemoteRoster::Change> RemoteRoster::apply(const proto::ParticipantUpdate& update,
                                                      const QString& localSid,
                                                      const QString& localIdentity) {
    std::vector<Change> changes;
    for (const proto::ParticipantInfo& info : update.participants()) {
        const QString sid = text(info.sid());
        const QString identity = text(info.identity());
        // Matching either the sid or the identity excludes the entry, so the local participant
        // never enters the roster, even under another sid.
        if (sid == localSid || identity == localIdentity) {
            continue;
        }
        auto it = std::find_if(remotes_.begin(), remotes_.end(),
                               [&](const Remote& p) { return p.sid == sid; });
        // Only a strictly lower version is ignored, so an equal version still refreshes the name.
        // An unknown sid is never treated as stale.
        if (it != remotes_.end() && info.version() < it->version) {
            continue;  // older than what is known
        }
        // A disconnect for a sid that is not held produces no change.
        if (info.state() == proto::ParticipantInfo::DISCONNECTED) {
            if (it != remotes_.end()) {
                changes.push_back({Change::Kind::left, it->identity});
                remotes_.erase(it);
            }
            continue;
        }
        // A known sid keeps its place in the order, and refreshing its version and name reports no
        // change.
        if (it != remotes_.end()) {
            it->version = info.version();
            it->name = text(info.name());
            continue;
        }
        // The same identity under a new sid is another join that pushed the old one out:
        // reported as the old one leaving and the new one joining, never silently.
        const auto byIdentity =
            std::find_if(remotes_.begin(), remotes_.end(),
                         [&](const Remote& p) { return p.identity == identity; });
        if (byIdentity != remotes_.end()) {
            remotes_.erase(byIdentity);
            changes.push_back({Change::Kind::left, identity});
        }
        // New entries go to the end, which keeps the roster in join order.
        remotes_.push_back({sid, identity, text(info.name()), info.version()});
        changes.push_back({Change::Kind::joined, identity});
    }
    return changes;
}

// Linear search by identity. An absent identity returns the same empty QString as a present
// participant with no name.
QString RemoteRoster::name(const QString& identity) const {
    const auto it = std::find_if(remotes_.begin(), remotes_.end(),
                                 [&](const Remote& p) { return p.identity == identity; });
    return it == remotes_.end() ? QString() : it->name;
}

QStringList RemoteRoster::identities() const {
    QStringList identities;
    for (const Remote& remote : remotes_) {
        identities.append(remote.identity);
    }
    return identities;
}

PingTiming pingTiming(const proto::JoinResponse& join) {
    return {timerLength(join.ping_interval(), defaultPingInterval),
            timerLength(join.ping_timeout(), defaultPingTimeout)};
}

// Parses with exceptions off, so malformed JSON yields a discarded value that fails is_object and
// gives nullopt. A field that is missing or has the wrong type keeps IceCandidateInit's default,
// so an object with no usable field still returns a candidate.
std::optional<IceCandidateInit> parseCandidateInit(const std::string& json) {
    const auto init = nlohmann::json::parse(json, nullptr, false);
    if (!init.is_object()) {
        return std::nullopt;
    }
    IceCandidateInit candidate;
    if (const auto it = init.find("candidate"); it != init.end() && it->is_string()) {
        candidate.candidate = text(it->get<std::string>());
    }
    if (const auto it = init.find("sdpMid"); it != init.end() && it->is_string()) {
        candidate.sdpMid = text(it->get<std::string>());
    }
    // Accepts only unsigned integers below 1024, so values such as -1, 1.5 or 5000 keep the
    // default, and the cast to int cannot overflow.
    if (const auto it = init.find("sdpMLineIndex");
        it != init.end() && it->is_number_unsigned() && it->get<std::uint64_t>() < 1024) {
        candidate.sdpMLineIndex = static_cast<int>(it->get<std::uint64_t>());
    }
    return candidate;
}

void routeDataPacket(const QByteArray& message, IncomingStreams& streams,
                     const std::function<void(UserData)>& onUser) {
    proto::DataPacket packet;
    // Bytes that do not parse as a DataPacket are dropped with no report.
    if (!packet.ParseFromArray(message.constData(), static_cast<int>(message.size()))) {
        return;
    }
    // The packet-level identity wins. A user packet falls back to the identity inside UserPacket
    // only when the packet-level one is empty, while stream packets get the packet-level value
    // even when it is empty.
    QString sender = text(packet.participant_identity());
    switch (packet.value_case()) {
        case proto::DataPacket::kUser: {
            const proto::UserPacket& user = packet.user();
            if (sender.isEmpty()) {
                sender = text(user.participant_identity());
            }
            onUser({QByteArray::fromStdString(user.payload()), text(user.topic()), sender});
            break;
        }
        case proto::DataPacket::kStreamHeader:
            streams.onHeader(packet.stream_header(), sender);
            break;
        case proto::DataPacket::kStreamChunk:
            streams.onChunk(packet.stream_chunk(), sender);
            break;
        case proto::DataPacket::kStreamTrailer:
            streams.onTrailer(packet.stream_trailer(), sender);
            break;
        // Any other payload case, including an unset one, is ignored.
        default:
            break;
    }
}

}  // namespace quorva::livekit::detail
