#include "session/consent_and_mic.h"

#include "session/outbox.h"

#include "platform/detach.h"

namespace quorva::session {
namespace {

protocol::Json controlState(bool granted, const QString& scope,
                            std::optional<QString> reason = std::nullopt) {
    protocol::Json fields = {{"granted", granted}, {"scope", scope.toStdString()}};
    if (reason) {
        fields["reason"] = reason->toStdString();
    }
    return protocol::makeMessage("control_state", fields);
}

void startAccessibilityPoll(const StatePtr& state, const QString& scope) {
    WeakState weak = state;
    auto ticks = std::make_shared<int>(0);
    state->accessibilityPoll.reset();
    state->accessibilityPoll =
        state->time().periodic(accessibilityPollInterval, [weak, ticks, scope] {
            auto held = weak.lock();
            if (!held) {
                return;
            }
            if (!held->live()) {
                held->accessibilityPoll.reset();
                return;
            }
            if (++*ticks > accessibilityPollMaxTicks) {
                held->accessibilityPoll.reset();
                return;
            }
            if (!held->input().unavailableReason()) {
                held->accessibilityPoll.reset();
                detach(grant(held, scope), "granting control");
            }
        });
}

}  // namespace

void onControlRequest(const StatePtr& state, const QString& scope) {
    report(state, QStringLiteral("control_requested"), scopeFields(scope));
    if (!state->controlRequest) {
        state->set([&] {
            state->controlRequest = scope;
            state->controlProblem.reset();
        });
    }
}

QCoro::Task<> answerControl(StatePtr state, bool allow) {
    if (!state->controlRequest) {
        co_return;
    }
    const QString scope = *state->controlRequest;
    if (!allow) {
        state->set([&] { state->controlRequest.reset(); });
        co_await send(state, controlState(false, scope, QString::fromLatin1("user_declined")));
        co_return;
    }
    if (state->input().unavailableReason()) {
        try {
            co_await state->input().requestPermission();
        } catch (const std::exception&) {
            // Its answer is not used: the permission is read again below.
        }
    }
    const std::optional<QString> reason = state->input().unavailableReason();
    if (!reason) {
        co_await grant(state, scope);
        co_return;
    }
    state->set([&] {
        state->controlRequest.reset();
        state->controlProblem = reason;
    });
    co_await send(state, controlState(false, scope, reason));
    if (*reason == QLatin1String("accessibility_off")) {
        startAccessibilityPoll(state, scope);
    }
}

QCoro::Task<> grant(StatePtr state, QString scope) {
    state->set([&] {
        state->controlRequest.reset();
        state->controlProblem.reset();
        state->grants = protocol::Grants{true, true};
    });
    co_await send(state, controlState(true, scope));
    report(state, QStringLiteral("control_granted"), scopeFields(scope));
}

void dropControl(const StatePtr& state, const QString& reason, Notify notify) {
    if (!state->grants.any()) {
        return;
    }
    state->set([&] { state->grants = {}; });
    for (const QString& scope : {QStringLiteral("app"), QStringLiteral("device")}) {
        report(state, QStringLiteral("control_revoked"), scopeFields(scope, reason));
        if (notify == Notify::yes) {
            post(state, controlState(false, scope, reason));
        }
    }
}

QCoro::Task<> setMic(StatePtr state, bool on, QString reason) {
    std::shared_ptr<Room> room = state->room;
    LocalParticipant* local = room ? room->localParticipant() : nullptr;
    if (local == nullptr) {
        co_return;
    }
    bool switched = true;
    try {
        co_await local->setMicrophoneEnabled(on);
    } catch (const std::exception&) {
        switched = false;
    }
    if (!switched) {
        protocol::Json failed =
            protocol::makeMessage("mic_state", {{"on", state->micOn}, {"reason", "mic_failed"}});
        co_await send(state, std::move(failed));
        co_return;
    }
    state->set([&] { state->micOn = on; });
    protocol::Json announce = protocol::makeMessage("mic_state", {{"on", on}});
    co_await send(state, std::move(announce));
    report(state, on ? QStringLiteral("mic_on") : QStringLiteral("mic_off"), reasonFields(reason));
}

}  // namespace quorva::session
