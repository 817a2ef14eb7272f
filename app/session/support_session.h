// The one support session: sharing the screen with a supporter, from the person's
// request to its end. (Public surface; the implementation fills in the rest.)
//
// Thread: the Qt main thread only. Every visible change emits changed() once.
#pragma once

#include "quorva_support_protocol.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorva {

/// idle -> starting -> waiting <-> active -> ended; starting -> idle on a failed start;
/// ended or idle -> starting on the next start.
enum class Phase { idle, starting, waiting, active, ended };

/// The main window's frame as fractions of the display's width (left, right) and height
/// (top, bottom).
struct NormalizedRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

/// Yields the window's normalized frame, or nothing when it is unknown.
using OwnWindow = std::function<QCoro::Task<std::optional<NormalizedRect>>()>;

struct SessionServices;  // the platform services the session reaches the outside through

class SupportSession : public QObject {
    Q_OBJECT
public:
    SupportSession(SessionServices services, OwnWindow ownWindow, QObject* parent = nullptr);
    ~SupportSession() override;

    Phase phase() const;
    std::optional<QString> code() const;
    std::optional<QString> endReason() const;
    std::optional<QString> error() const;
    protocol::Grants grants() const;
    bool micOn() const;
    std::optional<QString> controlRequest() const;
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
    void changed();
};

}  // namespace quorva
