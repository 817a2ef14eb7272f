// An ICE candidate as LiveKit's trickle messages carry it.
#pragma once

#include <QString>

namespace quorva::livekit::detail {

/// An RTCIceCandidateInit: the candidate line and the media section it belongs to.
struct IceCandidateInit {
    QString candidate;
    QString sdpMid;
    int sdpMLineIndex = 0;
};

}  // namespace quorva::livekit::detail
