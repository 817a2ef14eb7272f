// The ids the server gives rooms, participants and tracks.
#pragma once

#include <QString>

namespace quorva::devstack {

/// A new LiveKit-style id: the prefix ("RM_", "PA_", "TR_") and 12 random letters and
/// digits. The SDKs rely on the prefixes.
QString newSid(const char* prefix);

}  // namespace quorva::devstack
