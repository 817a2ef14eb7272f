// What the server needs to know from a session description: its m-sections, their media
// and direction, and the tracks they carry.
#pragma once

#include <QString>

#include <vector>

namespace quorva::devstack {

/// The direction an m-section declares, from its sender's point of view.
enum class SdpDirection { sendRecv, sendOnly, recvOnly, inactive };

/// One m-section of a session description, as far as the server's track bookkeeping
/// needs it.
struct SdpMediaSection {
    /// "audio", "video" or "application".
    QString kind;
    QString mid;
    SdpDirection direction = SdpDirection::sendRecv;
    /// Port 0 in the m= line, unless the section is `a=bundle-only` (an offerer with
    /// bundle policy max-bundle, webrtcbin among them, writes its sections so).
    bool rejected = false;
    /// From `a=msid:<stream> <track>` (or the older `a=ssrc:<n> msid:` form).
    QString streamId;
    QString trackId;
    /// Encoding name of the first payload type of the m= line ("VP8", "opus"); empty
    /// when the section has no rtpmap for it.
    QString codec;

    /// Whether the sender sends media in this section.
    bool sends() const {
        return !rejected &&
               (direction == SdpDirection::sendOnly || direction == SdpDirection::sendRecv);
    }
};

/// The m-sections of an SDP text (outside input: anything malformed is skipped, never
/// fatal). Thread: any.
std::vector<SdpMediaSection> parseSdpMediaSections(const QString& sdp);

}  // namespace quorva::devstack
