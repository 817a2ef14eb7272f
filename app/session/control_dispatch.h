// The road of one supporter command: decode, the steering types, the grant check, the
// consent test, execution through DesktopInput, the clipboard or a file transfer, and the
// "ack".
#pragma once

#include "session/session_state.h"

namespace quorva::session {

/// Longest clipboard text sent in a "clipboard" message, in UTF-16 units.
inline constexpr qsizetype clipboardMaxUnits = 8000;
/// How long "edit" waits after its shortcut before reading the clipboard.
inline constexpr std::chrono::milliseconds clipboardSettle{250};

/// Handles one packet on "qs.control" from the supporter. Never fails; an invalid packet is
/// dropped without a reply.
QCoro::Task<> onData(StatePtr state, QByteArray payload);

/// Carries out one granted command. Yields none on success or an error code; throws when a
/// platform service (the clipboard) fails.
QCoro::Task<std::optional<QString>> execute(StatePtr state, std::string type,
                                            protocol::Json message);

/// Presses the left button at (x1, y1), moves to (x2, y2) in 12 steps of ms/12 and releases.
QCoro::Task<> drag(StatePtr state, int ms, double x1, double y1, double x2, double y2);

/// Sends "ack" for `ref`, not waited for.
void ack(const StatePtr& state, const QString& ref, bool ok,
         std::optional<QString> error = std::nullopt);

}  // namespace quorva::session
