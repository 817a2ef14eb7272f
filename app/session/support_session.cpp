/*
 * Implements SessionState's checks and helpers, and the SupportSession QObject in front of them.
 * The constructor builds the shared state, which rejects a missing service, then points onChanged
 * at changed(). The destructor clears onChanged, so state kept alive by unfinished tasks no longer
 * reaches the destroyed object. Getters read straight from the state. start, end, answerControl
 * and revokeControl pass the shared_ptr on to the session's free functions.
 */
#include "session/support_session.h"

#include "session/consent_and_mic.h"
#include "session/lifecycle.h"
#include "session/phase.h"
#include "session/session_state.h"

#include <cstdio>
#include <stdexcept>

namespace quorva {
namespace session {
namespace {

// Throws with the member's name, e.g. "SessionServices.rooms is missing".
void require(bool present, const char* name) {
    if (!present) {
        throw std::invalid_argument(std::string("SessionServices.") + name + " is missing");
    }
}

}  // namespace

SessionState::SessionState(SessionServices given, OwnWindow window)
    : services(std::move(given)), ownWindow(std::move(window)) {
    // The checks run in declaration order, so the exception names the first missing member;
    // diagnostics is not checked and may stay empty.
    require(services.keepAwake != nullptr, "keepAwake");
    require(services.input != nullptr, "input");
    require(services.rooms != nullptr, "rooms");
    require(services.media != nullptr, "media");
    require(services.clipboard != nullptr, "clipboard");
    require(services.filePicker != nullptr, "filePicker");
    require(services.files != nullptr, "files");
    require(services.downloads != nullptr, "downloads");
    require(services.time != nullptr, "time");
    require(static_cast<bool>(services.serviceClient), "serviceClient");
}

// Builds the client on the first call and caches it in api. A factory returning null throws
// runtime_error, and the next call tries the factory again.
ServiceClient& SessionState::serviceApi() {
    if (!api) {
        api = services.serviceClient();
        if (!api) {
            throw std::runtime_error("no service client");
        }
    }
    return *api;
}

bool SessionState::setPhase(Phase next) {
    if (!phaseChangeAllowed(phase_, next)) {
        diagnostic(QStringLiteral("quorva: phase change refused: %1 -> %2")
                       .arg(QLatin1String(phaseName(phase_)), QLatin1String(phaseName(next))));
        return false;
    }
    phase_ = next;
    return true;
}

// With no diagnostics callback, the line goes to standard error in the local 8-bit encoding.
void SessionState::diagnostic(const QString& line) const {
    if (services.diagnostics) {
        services.diagnostics(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

}  // namespace session

SupportSession::SupportSession(SessionServices services, OwnWindow ownWindow, QObject* parent)
    : QObject(parent),
      state_(std::make_shared<session::SessionState>(std::move(services), std::move(ownWindow))) {
    // Captures this directly; the destructor clears the callback because tasks holding the state
    // can outlive this object.
    state_->onChanged = [this] { emit changed(); };
}

SupportSession::~SupportSession() {
    state_->onChanged = nullptr;
}

Phase SupportSession::phase() const {
    return state_->phase();
}
std::optional<QString> SupportSession::code() const {
    return state_->code;
}
std::optional<QString> SupportSession::endReason() const {
    return state_->endReason;
}
std::optional<QString> SupportSession::error() const {
    return state_->error;
}
protocol::Grants SupportSession::grants() const {
    return state_->grants;
}
bool SupportSession::micOn() const {
    return state_->micOn;
}
std::optional<QString> SupportSession::controlRequest() const {
    return state_->controlRequest;
}
std::optional<QString> SupportSession::controlRequesterName() const {
    return state_->controlRequesterName;
}
std::optional<QString> SupportSession::controlProblem() const {
    return state_->controlProblem;
}
std::optional<QString> SupportSession::fileRequest() const {
    return state_->fileRequest;
}
QStringList SupportSession::savedFiles() const {
    return state_->savedFiles;
}

QCoro::Task<> SupportSession::start() {
    return session::start(state_);
}
QCoro::Task<> SupportSession::end() {
    return session::end(state_);
}
QCoro::Task<> SupportSession::answerControl(bool allow) {
    return session::answerControl(state_, allow);
}
// Drops control at once with reason "revoked_by_user" and tells the supporter; with nothing
// granted, the tests show nothing is sent or notified.
void SupportSession::revokeControl() {
    session::dropControl(state_, QStringLiteral("revoked_by_user"), session::Notify::yes);
}

}  // namespace quorva
