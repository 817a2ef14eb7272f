// The one support session: sharing the screen with a supporter, from the person's
// request to its end. It checks that the screen can be captured, asks the support service
// for a session, joins its LiveKit room, publishes the screen, follows the supporter's
// presence, answers the supporter's commands under the person's consent, switches the
// microphone and moves files both ways. The object is reused from one session to the next.
//
// The parts live beside it: lifecycle.cpp, control_dispatch.cpp, consent_and_mic.cpp and
// file_transfer.cpp, around the shared SessionState.
//
// Thread: the Qt main thread only. Every visible change emits changed() once.
#pragma once

#include "quorva_support_protocol.h"
#include "session/session_services.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quorva {

/// idle -> starting -> waiting <-> active -> ended; starting -> idle on a failed start;
/// ended or idle -> starting on the next start (session/phase.h has every allowed change).
enum class Phase { idle, starting, waiting, active, ended };

/// The main window's frame as fractions of the shared screen's width (left, right) and
/// height (top, bottom), from its top-left corner.
struct NormalizedRect {
    double left = 0, top = 0, right = 0, bottom = 0;

    /// Whether (x, y) lies inside, edges included.
    bool contains(double x, double y) const {
        return left <= x && x <= right && top <= y && y <= bottom;
    }
};

/// Yields the window's frame normalized over `screen`, the shared screen's place on the
/// desktop (CaptureSource::geometry; empty when unknown: the screen that shows the window),
/// or nothing when it is unknown.
using OwnWindow = std::function<QCoro::Task<std::optional<NormalizedRect>>(QRect screen)>;

namespace session {
struct SessionState;
}

class SupportSession : public QObject {
    Q_OBJECT
public:
    /// Takes over the platform services (see SessionServices; all are required, else
    /// std::invalid_argument). `ownWindow` may be empty: then no point counts as on the
    /// application's own window.
    SupportSession(SessionServices services, OwnWindow ownWindow, QObject* parent = nullptr);
    /// Work still under way (a drag, a transfer) finishes on its own without notifying.
    ~SupportSession() override;

    Phase phase() const;
    std::optional<QString> code() const;
    std::optional<QString> endReason() const;
    std::optional<QString> error() const;
    protocol::Grants grants() const;
    bool micOn() const;
    std::optional<QString> controlRequest() const;
    /// Who asks for control while controlRequest is set: the name to show the person.
    std::optional<QString> controlRequesterName() const;
    std::optional<QString> controlProblem() const;
    std::optional<QString> fileRequest() const;
    QStringList savedFiles() const;

    /// Starts a session; completes when it is live or the start failed. Never fails.
    QCoro::Task<> start();
    /// Ends a live session (the person's "End"); completes after teardown. Never fails.
    QCoro::Task<> end();
    /// The person's answer to the supporter's control request. Never fails.
    QCoro::Task<> answerControl(bool allow);
    /// The person withdraws control; returns at once.
    void revokeControl();

signals:
    /// Emitted once after every visible change.
    void changed();

private:
    std::shared_ptr<session::SessionState> state_;
};

}  // namespace quorva
