// The GStreamer elements the room client's pipelines create at run time. They live in
// plug-ins that are loaded by name, so linking does not find them; the program checks
// for them at start-up instead of failing in the middle of a session.
#pragma once

#include <span>
#include <vector>

namespace quorva::livekit::media {

struct RequiredElement {
    const char* name;
    /// The Debian package that carries its plug-in.
    const char* debianPackage;
};

/// Every element a session needs: capture, encoding, RTP, and what webrtcbin builds
/// inside itself (ICE, DTLS, SRTP, SCTP for the data channel, the RTP session).
std::span<const RequiredElement> requiredElements();

/// The required elements the GStreamer registry does not know, in the order of
/// requiredElements(). Initialises GStreamer when that was not done yet; if it cannot
/// start, every element counts as missing.
std::vector<RequiredElement> missingElements();

}  // namespace quorva::livekit::media
