// When webrtcbin's ICE agent last received anything from its peer. Kept apart from Qt:
// libnice's headers bring GIO's, which do not build beside Qt's keywords.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <optional>

namespace quorva::devstack {

/// The time the kernel stamped the last datagram the ICE sockets of `niceAgent` (a
/// NiceAgent, gst::WebRtcBin::niceAgent()) read, connectivity checks included, or nothing
/// when none was read. The first call turns the stamping on: it tells the time of the call
/// when something was read before.
std::optional<std::chrono::system_clock::time_point> lastIceReceipt(GObject* niceAgent);

}  // namespace quorva::devstack
