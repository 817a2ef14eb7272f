// Files both ways on the byte-stream topic "qs.file": the person's pick sent to the
// supporter, and the supporter's streams saved in Downloads.
#pragma once

#include "session/session_state.h"

namespace quorva::session {

/// Largest file in either direction, in bytes.
inline constexpr qint64 fileSizeLimit = 52'428'800;
/// Bytes received in files in one session, at most.
inline constexpr qint64 sessionReceiveBudget = 4 * fileSizeLimit;
/// Incoming streams from the supporter being saved at once, at most; more are drained
/// and answered "busy".
inline constexpr int maxIncomingStreams = 2;
/// Size of the chunks read from a picked file: four of the room client's largest stream
/// chunks (60,000 bytes), so a file goes out in full chunks and a few large reads.
inline constexpr qint64 fileChunkBytes = 4 * 60'000;

/// Serves the "file_request" `requestId`: the person picks one file and it is streamed to
/// the supporter. Yields none or "user_cancelled", "too_large", "agent_left",
/// "send_failed"; clears fileRequest last. Never fails.
QCoro::Task<std::optional<QString>> pickAndSend(StatePtr state, QString requestId);

/// Handles one incoming stream on "qs.file": saves it in Downloads when it comes from the
/// supporter under control granted to it that holds for every chunk, and answers it with
/// one "ack" ("not_granted" when control ended on the way, leaving no file). Never fails.
QCoro::Task<> receiveFile(StatePtr state, std::unique_ptr<ByteStreamReader> reader,
                          QString senderIdentity);

}  // namespace quorva::session
