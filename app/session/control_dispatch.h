// The road of one supporter command: decode, the steering types, the grant check, the
// session's one command queue, the consent test, execution through DesktopInput, the
// clipboard or a file transfer, and the "ack".
#pragma once

#include "session/session_state.h"

namespace quorva::session {

/// Longest clipboard text sent in a "clipboard" message, in UTF-16 units.
inline constexpr qsizetype clipboardMaxUnits = 8000;
/// How long "edit" waits after its shortcut before reading the clipboard.
inline constexpr std::chrono::milliseconds clipboardSettle{250};
/// Commands waiting for their turn, at most. Pointer moves give way first.
inline constexpr std::size_t commandQueueDepth = 64;
/// "text" is typed in slices of at most this many UTF-16 units, with a pause between
/// them in which control can be withdrawn.
inline constexpr qsizetype textSliceUnits = 64;
inline constexpr std::chrono::milliseconds textSlicePause{1};

/// Handles one packet on "qs.control" from `sender`. Steering types act at once; commands
/// are refused at once without a grant, else they wait in the command queue. Only the
/// supporter's packets are to be handed in. An invalid packet is dropped without a reply.
void onData(const StatePtr& state, const QByteArray& payload, const QString& sender);

/// Carries out one granted command. Yields none on success or an error code; throws when a
/// platform service (the clipboard) fails. Stops early with "not_granted" when control is
/// withdrawn while it runs.
QCoro::Task<std::optional<QString>> execute(StatePtr state, std::string type,
                                            protocol::Json message);

/// Presses the left button at (x1, y1), moves to (x2, y2) in 12 steps of ms/12 and releases.
/// Stops at the first step after control was withdrawn (stopInput released the button).
QCoro::Task<> drag(StatePtr state, int ms, double x1, double y1, double x2, double y2);

/// Control has stopped: whatever runs under it stops acting, the held button is released
/// and the queued commands that need control are dropped (answered "not_granted").
void stopInput(const StatePtr& state);

/// Sends "ack" for `ref` to `to` (the supporter when none), not waited for.
void ack(const StatePtr& state, const QString& ref, bool ok,
         std::optional<QString> error = std::nullopt, std::optional<QString> to = std::nullopt);

}  // namespace quorva::session
