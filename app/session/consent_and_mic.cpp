/*
 * Runs the consent-to-control flow and the microphone switch on the shared session state, changing
 * it only inside state->set. onControlRequest records one pending request; answerControl then
 * either declines it or asks the system for input permission and hands over to grant. When the
 * permission is missing, it reports the reason and may start a timed poll that grants later.
 * dropControl stops input and revokes any grants. setMic and microphoneWentOff keep micOn in step
 * with the room and tell the supporter with "mic_state" messages.
 */
#include "session/consent_and_mic.h"

#include "session/control_dispatch.h"
#include "session/outbox.h"
#include "session/safe_name.h"
#include "session/text_cut.h"

#include "platform/detach.h"

namespace quorva::session {
namespace {

// The "reason" field is left out when none is given, so a grant's message carries only "granted"
// and "scope".
protocol::Json controlState(bool granted, const QString& scope,
                            std::optional<QString> reason = std::nullopt) {
    protocol::Json fields = {{"granted", granted}, {"scope", scope.toStdString()}};
    if (reason) {
        fields["reason"] = reason->toStdString();
    }
    return protocol::makeMessage("control_state", fields);
}

// Holds only a weak pointer so the poll never keeps the session alive. The tick counter is shared
// because the timer calls a copy of the lambda each time. Any earlier poll is dropped first, so at
// most one runs.
void startAccessibilityPoll(const StatePtr& state, const QString& scope, const QString& requester) {
    WeakState weak = state;
    auto ticks = std::make_shared<int>(0);
    state->accessibilityPoll.reset();
    state->accessibilityPoll =
        state->time().periodic(accessibilityPollInterval, [weak, ticks, scope, requester] {
            auto held = weak.lock();
            if (!held) {
                return;
            }
            if (!held->live()) {
                held->accessibilityPoll.reset();
                return;
            }
            // Ticks count from 1, so 120 checks run (about two minutes at 1'000 ms) and the 121st
            // call stops the poll without checking.
            if (++*ticks > accessibilityPollMaxTicks) {
                held->accessibilityPoll.reset();
                return;
            }
            // grant checks once more that the requester is still the supporter, since the person
            // may have left during the wait.
            if (!held->input().unavailableReason()) {
                held->accessibilityPoll.reset();
                // The timer callback cannot await, so the grant runs detached.
                detach(grant(held, scope, requester), "granting control");
            }
        });
}

}  // namespace

// Falls back to the identity when there is no room or the stripped, trimmed name is empty. For
// example, a display name of only spaces shows the identity instead.
QString displayName(const SessionState& state, const QString& identity) {
    QString name = state.room ? state.room->remoteParticipantName(identity) : QString();
    name = cutUtf16(withoutFormatting(name).trimmed(), requesterNameMaxUnits);
    if (name.isEmpty()) {
        name = cutUtf16(withoutFormatting(identity), requesterNameMaxUnits);
    }
    return name;
}

// Every request is reported, but one that arrives while another is pending neither replaces it nor
// asks the person again.
void onControlRequest(const StatePtr& state, const QString& scope, const QString& requester) {
    report(state, QStringLiteral("control_requested"), scopeFields(scope));
    if (!state->controlRequest) {
        state->set([&] {
            state->controlRequest = scope;
            state->controlRequester = requester;
            state->controlRequesterName = displayName(*state, requester);
            state->controlProblem.reset();
        });
    }
}

// Scope, requester and epoch are copied before any await, because the permission dialog can take
// long and the state may change meanwhile.
QCoro::Task<> answerControl(StatePtr state, bool allow) {
    if (!state->controlRequest) {
        co_return;
    }
    const QString scope = *state->controlRequest;
    const QString requester = state->controlRequester.value_or(QString());
    const std::uint64_t epoch = state->controlEpoch;
    if (!allow) {
        state->set([&] {
            state->controlRequest.reset();
            state->controlRequester.reset();
            state->controlRequesterName.reset();
        });
        co_await send(state, controlState(false, scope, QString::fromLatin1("user_declined")));
        co_return;
    }
    // The system is asked only when input is not yet available. A failure there is ignored, as the
    // permission is read again afterwards.
    if (state->input().unavailableReason()) {
        try {
            co_await state->input().requestPermission();
        } catch (const std::exception&) {
            // Its answer is not used: the permission is read again below.
        }
    }
    // The one who asked may have left while the system asked (stopInput moved the epoch),
    // and someone under the same identity may be back: the answer was not for them.
    if (state->controlEpoch != epoch || state->agent != requester) {
        // Nothing is sent to whoever is the supporter now.
        co_return;
    }
    const std::optional<QString> reason = state->input().unavailableReason();
    if (!reason) {
        co_await grant(state, scope, requester);
        co_return;
    }
    // The person refused in the system's own dialog: a decline, not a problem to show.
    const bool declined = *reason == QLatin1String("user_declined");
    // The pending request is cleared in every case; only a reason other than "user_declined" is
    // kept as a problem to show.
    state->set([&] {
        state->controlRequest.reset();
        state->controlRequester.reset();
        state->controlRequesterName.reset();
        if (!declined) {
            state->controlProblem = reason;
        }
    });
    co_await send(state, controlState(false, scope, reason));
    // Only a missing accessibility permission starts the poll, which grants by itself if the
    // permission appears within the tick limit.
    if (*reason == QLatin1String("accessibility_off")) {
        startAccessibilityPoll(state, scope, requester);
    }
}

// Also reached from the poll long after the answer, hence the identity check here and not only in
// answerControl.
QCoro::Task<> grant(StatePtr state, QString scope, QString requester) {
    // Control belongs to the identity that asked; nobody else inherits it.
    if (state->agent != requester) {
        co_return;
    }
    state->set([&] {
        state->controlRequest.reset();
        state->controlRequester.reset();
        state->controlRequesterName.reset();
        state->controlProblem.reset();
        state->grants = protocol::Grants{true, true};
        state->grantHolder = requester;
    });
    co_await send(state, controlState(true, scope));
    report(state, QStringLiteral("control_granted"), scopeFields(scope));
}

void dropControl(const StatePtr& state, const QString& reason, Notify notify) {
    stopInput(state);
    // A poll left from an earlier answer would hand control back once the permission is
    // there: after "Stop control" the supporter has to ask again.
    state->accessibilityPoll.reset();
    // With nothing granted, nothing is reported or posted, but input is still stopped and the poll
    // still dropped.
    if (!state->grants.any()) {
        return;
    }
    state->set([&] {
        state->grants = {};
        state->grantHolder.reset();
    });
    // Revocation is reported for both scopes whatever was granted; the supporter is told only with
    // Notify::yes, through post, which is not awaited.
    for (const QString& scope : {QStringLiteral("app"), QStringLiteral("device")}) {
        report(state, QStringLiteral("control_revoked"), scopeFields(scope, reason));
        if (notify == Notify::yes) {
            post(state, controlState(false, scope, reason));
        }
    }
}

// A copy of the room pointer keeps the room alive across the await.
QCoro::Task<> setMic(StatePtr state, bool on, QString reason) {
    std::shared_ptr<Room> room = state->room;
    LocalParticipant* local = room ? room->localParticipant() : nullptr;
    if (local == nullptr) {
        co_return;
    }
    // The failure message is sent after the catch block because co_await may not appear inside a
    // handler.
    bool switched = true;
    try {
        co_await local->setMicrophoneEnabled(on);
    } catch (const std::exception&) {
        switched = false;
    }
    if (!switched) {
        // On failure micOn is left as it was and sent back unchanged with "mic_failed".
        protocol::Json failed =
            protocol::makeMessage("mic_state", {{"on", state->micOn}, {"reason", "mic_failed"}});
        co_await send(state, std::move(failed));
        co_return;
    }
    // micOn changes only after the room has confirmed the switch.
    state->set([&] { state->micOn = on; });
    protocol::Json announce = protocol::makeMessage("mic_state", {{"on", on}});
    co_await send(state, std::move(announce));
    report(state, on ? QStringLiteral("mic_on") : QStringLiteral("mic_off"), reasonFields(reason));
}

// Once micOn is false, further calls send and report nothing, so repeated notices produce one
// message.
void microphoneWentOff(const StatePtr& state, const QString& reason) {
    if (!state->micOn) {
        return;
    }
    // Nothing to switch: a switch the room refuses meanwhile (it may still be starting the
    // microphone again) would tell the supporter "on" while nothing is heard.
    state->set([&] { state->micOn = false; });
    post(state, protocol::makeMessage("mic_state", {{"on", false}}));
    report(state, QStringLiteral("mic_off"), reasonFields(reason));
}

}  // namespace quorva::session
