// The method channel "quorva_support/pointer": "showDot" with normalized "x" and "y"
// (and, optionally, the shared screen's place on the desktop as a QRect "screen") shows the
// supporter's pointer; every other call is answered "not implemented".
#pragma once

#include "method_channels.h"

namespace quorva::host {

class PointerOverlay;

inline constexpr char pointerChannelName[] = "quorva_support/pointer";

/// Answers one call on the pointer channel, showing the dot on `overlay` for a valid
/// "showDot". Success has no value and is sent after the dot was shown (also when no screen
/// was there to show it on).
void handlePointerCall(PointerOverlay& overlay, const QString& method, const QVariant& arguments,
                       const MethodChannels::Reply& reply);

}  // namespace quorva::host
