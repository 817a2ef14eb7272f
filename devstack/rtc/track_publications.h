// The media tracks one participant publishes, from the client's request to the m-section
// that carries them, so that the room can tell others about them and forward them.
#pragma once

#include "rtc/sdp_sections.h"

#include <livekit_models.pb.h>
#include <livekit_rtc.pb.h>

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quorva::devstack {

/// The media tracks of one publisher: requested (pending) until an m-section of the
/// publisher's negotiation carries them, published from then on, gone when a later
/// negotiation drops them. Tracks are matched to m-sections by the client's track id
/// (`cid`), which is the track id of the section's msid. The server forwards VP8 video
/// and Opus audio only, so those are the codecs it asks publishers for.
/// Thread: any, one instance per participant.
class TrackPublications {
public:
    using Refusal = livekit::RequestResponse::Reason;

    /// At most this many tracks wait for their m-section at once.
    static constexpr std::size_t maxPending = 20;

    /// Accepts an add-track request (outside input): the track info to answer with,
    /// with a new "TR_" sid (the same sid again for a cid that is still pending), or
    /// why it is refused (NOT_ALLOWED without the permission for its source,
    /// UNSUPPORTED_TYPE for anything but audio and video, LIMIT_EXCEEDED).
    std::variant<livekit::TrackInfo, Refusal> add(const livekit::AddTrackRequest& request,
                                                  const livekit::ParticipantPermission& permission);

    enum class MuteChange {
        notFound,
        unchanged,
        /// A pending track: its info is published muted later.
        pending,
        /// A published track: others must hear of it.
        published,
    };
    MuteChange setMuted(const std::string& sid, bool muted);

    struct Changes {
        std::vector<livekit::TrackInfo> published;
        std::vector<livekit::TrackInfo> unpublished;
        bool empty() const { return published.empty() && unpublished.empty(); }
    };
    /// Reconciles with one completed negotiation of the publisher PeerConnection: the
    /// client's offer and the server's answer (for the codec it chose; the offer's
    /// first codec when the answer has no such section). Published tracks whose section
    /// is gone, rejected, no longer sending or now carries another track are
    /// unpublished; pending tracks whose cid a sending section carries (in its msid, or
    /// in `midToTrackId` from the offer message) are published with that mid.
    Changes applyNegotiation(const std::vector<SdpMediaSection>& offer,
                             const std::vector<SdpMediaSection>& answer,
                             const std::map<std::string, std::string>& midToTrackId);

    /// Removes the tracks `permission` no longer allows (pending ones too); returns the
    /// published ones among them.
    std::vector<livekit::TrackInfo> revokeNotAllowed(
        const livekit::ParticipantPermission& permission);

    /// Removes every track (the participant leaves); returns the published ones.
    std::vector<livekit::TrackInfo> clear();

    /// The published tracks, in publication order.
    std::vector<livekit::TrackInfo> published() const;
    std::size_t pendingCount() const;
    /// Whether the track `sid` is published or pending.
    bool contains(const std::string& sid) const;

private:
    struct Entry {
        std::string cid;
        /// The track ids an m-section may carry it under: the cid, and the cids of
        /// its simulcast codecs.
        std::vector<std::string> sdpCids;
        livekit::TrackInfo info;
        bool published = false;
    };
    std::vector<Entry> entries_;
};

}  // namespace quorva::devstack
