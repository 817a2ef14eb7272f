// The state that the parts of the support session share: the services, the fields the user
// interface reads, and the live session's room, subscription, track and timers.
//
// The parts (lifecycle, control dispatch, consent and microphone, file transfer) are free
// functions over a shared_ptr<SessionState>. A task that nobody awaits holds the state
// alive by its shared_ptr; timers and room callbacks, which the state itself owns, hold a
// weak_ptr. So no task ever touches a destroyed object, and the SupportSession QObject only
// forwards change notifications while it exists.
//
// Thread: the Qt main thread only.
#pragma once

#include "quorva_support_protocol.h"
#include "session/session_services.h"
#include "session/support_session.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quorva::session {

/// Thrown by a start step that fails for a known reason; what() is that reason code.
class StartFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QString controlTopic = QStringLiteral("qs.control");
inline const QString fileTopic = QStringLiteral("qs.file");
inline const QString agentPrefix = QStringLiteral("agent-");

inline bool isAgent(const QString& identity) {
    return identity.startsWith(agentPrefix);
}

/// One supporter command waiting for its turn in the session's command queue.
struct QueuedCommand {
    std::string type;
    QString id;
    QString sender;
    protocol::Json message;
};

struct SessionState {
    SessionState(SessionServices services, OwnWindow ownWindow);

    // Services.
    SessionServices services;
    OwnWindow ownWindow;
    std::unique_ptr<ServiceClient> api;  // built on first use

    // What the user interface reads; changed only through set(), the phase only through
    // setPhase().
    std::optional<QString> code;
    /// The supporter: the first "agent-" participant to join, held until it leaves. Only
    /// its commands, control requests and files count, and replies go to it alone.
    std::optional<QString> agent;
    std::optional<QString> endReason;
    std::optional<QString> error;
    protocol::Grants grants;
    bool micOn = false;
    std::optional<QString> controlRequest;
    /// Who asked for control (identity, and the name shown to the person) while
    /// controlRequest is set, and who control was granted to while grants are set.
    std::optional<QString> controlRequester;
    std::optional<QString> controlRequesterName;
    std::optional<QString> grantHolder;
    std::optional<QString> controlProblem;
    std::optional<QString> fileRequest;
    QStringList savedFiles;

    // The live session; assigned directly.
    std::optional<CreatedSession> created;
    std::shared_ptr<Room> room;
    std::shared_ptr<RoomSubscription> roomListener;
    std::shared_ptr<LocalVideoTrack> screenTrack;
    /// The screen the track shares; positions in the supporter's commands are on it.
    std::optional<CaptureSource> sharedScreen;
    std::unique_ptr<Timer> agentGoneTimer;
    std::unique_ptr<Timer> accessibilityPoll;
    /// Runs while the room client gets a dropped connection back; ends the session if the
    /// room has not reported the outcome when it fires.
    std::unique_ptr<Timer> recoveryTimer;
    bool ending = false;

    // Input that must stop with consent; assigned directly.
    /// Bumped whenever control stops (revoke, the holder leaving, teardown): work started
    /// under an older value acts no more.
    std::uint64_t controlEpoch = 0;
    /// The left button is held by a "touch" or a drag, last at (heldX, heldY).
    bool leftButtonHeld = false;
    double heldX = 0;
    double heldY = 0;

    // Bounded work; assigned directly.
    std::deque<QueuedCommand> commands;
    bool commandsRunning = false;
    /// Messages posted without waiting, oldest first, each with its destination if not the
    /// supporter.
    std::deque<std::pair<protocol::Json, std::optional<QString>>> outbox;
    bool outboxRunning = false;
    /// Per event type: the start of its current one-second window and the events in it.
    std::map<QString, std::pair<std::chrono::milliseconds, int>> reportWindows;
    /// Incoming file streams being saved, and the bytes received in this session.
    int incomingStreams = 0;
    qint64 receivedBytes = 0;

    /// Called once after every set(); the SupportSession emits changed() from it.
    std::function<void()> onChanged;

    /// Applies a visible change, then notifies once.
    template <typename Change>
    void set(Change&& change) {
        change();
        if (onChanged) {
            onChanged();
        }
    }

    Phase phase() const { return phase_; }
    /// Moves the session to `next` if phaseChangeAllowed() permits it; a refused change
    /// keeps the phase and writes a diagnostic. Called inside set(). Returns whether the
    /// phase is now `next`.
    bool setPhase(Phase next);

    bool live() const { return phase_ == Phase::waiting || phase_ == Phase::active; }
    /// Control is granted, and to `identity`.
    bool grantedTo(const QString& identity) const {
        return grants.any() && grantHolder == identity;
    }
    ServiceClient& serviceApi();
    DesktopInput& input() { return *services.input; }
    TimeSource& time() { return *services.time; }
    void diagnostic(const QString& line) const;

private:
    Phase phase_ = Phase::idle;
};

using StatePtr = std::shared_ptr<SessionState>;
using WeakState = std::weak_ptr<SessionState>;

}  // namespace quorva::session
