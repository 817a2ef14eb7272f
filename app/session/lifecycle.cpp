#include "session/lifecycle.h"

#include "session/consent_and_mic.h"
#include "session/control_dispatch.h"
#include "session/file_transfer.h"
#include "session/outbox.h"

#include "platform/detach.h"

#include <cmath>

namespace quorva::session {
namespace {

void supporterLeft(const StatePtr& state);

QString reasonOf(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

void listen(const StatePtr& state, Room& room) {
    WeakState weak = state;
    RoomEventHandlers handlers;
    handlers.dataReceived = [weak](const DataPacket& packet) {
        auto held = weak.lock();
        // Only the supporter is heard; other participants, "agent-" or not, are not.
        if (!held || packet.topic != controlTopic || !packet.senderIdentity ||
            packet.senderIdentity != held->agent) {
            return;
        }
        onData(held, packet.payload, *packet.senderIdentity);
    };
    handlers.participantConnected = [weak](const QString&) {
        if (auto held = weak.lock()) {
            participantsChanged(held);
        }
    };
    handlers.participantDisconnected = [weak](const QString& identity) {
        auto held = weak.lock();
        if (!held) {
            return;
        }
        // Told by the event, not the list: a join under the same identity may already be
        // in the list when the old participant's leave arrives.
        if (held->agent == identity) {
            supporterLeft(held);
        }
        participantsChanged(held);
    };
    handlers.disconnected = [weak] {
        auto held = weak.lock();
        if (held && !held->ending && held->live()) {
            detach(cleanup(held, QStringLiteral("disconnected")), "teardown");
        }
    };
    // A dropped connection ends the session only when it is not back in time: networks
    // change under a live session (a new Wi-Fi, a server moving the room). The room decides
    // (disconnected or reconnected); this timer only ends a wait that it never ends.
    handlers.reconnecting = [weak] {
        auto held = weak.lock();
        if (!held || held->recoveryTimer) {
            return;
        }
        held->recoveryTimer = held->time().singleShot(recoveryGiveUp, [weak] {
            auto late = weak.lock();
            if (late && !late->ending && late->live()) {
                detach(cleanup(late, QStringLiteral("disconnected")), "teardown");
            }
        });
    };
    // Whoever left or joined meanwhile has been reported: a supporter who is the same
    // identity keeps its grant; another one starts without.
    handlers.reconnected = [weak] {
        auto held = weak.lock();
        if (!held) {
            return;
        }
        held->recoveryTimer.reset();
        participantsChanged(held);
    };
    // The microphone no longer carries sound: the supporter hears that it is off.
    handlers.microphoneSwitchedOff = [weak] {
        auto held = weak.lock();
        if (held && held->live()) {
            microphoneWentOff(held, QStringLiteral("server_muted"));
        }
    };
    state->roomListener = room.subscribe(std::move(handlers));
}

// The supporter's grant, its pending request and the microphone it may have switched on
// belong to it alone: they end with it, whoever else stays or comes.
void supporterLeft(const StatePtr& state) {
    state->accessibilityPoll.reset();
    dropControl(state, QStringLiteral("agent_left"), Notify::no);
    if (state->micOn) {
        detach(setMic(state, false, QStringLiteral("agent_left")), "switching the microphone off");
    }
    state->set([&] {
        state->agent.reset();
        state->controlRequest.reset();
        state->controlRequester.reset();
        state->controlRequesterName.reset();
    });
}

void agentGone(const StatePtr& state) {
    if (state->grants.any()) {
        dropControl(state, QStringLiteral("agent_left"), Notify::no);
    }
    if (state->micOn) {
        detach(setMic(state, false, QStringLiteral("agent_left")), "switching the microphone off");
    }
    state->set([&] {
        state->agent.reset();
        if (state->phase() == Phase::active) {
            state->setPhase(Phase::waiting);
        }
    });
}

QCoro::Task<> runStart(StatePtr state) {
    const bool allowed = state->input().screenCaptureAllowed();
    state->diagnostic(QStringLiteral("quorva: screen capture preflight = ") +
                      (allowed ? QStringLiteral("true") : QStringLiteral("false")));
    const std::vector<CaptureSource> sources = co_await state->services.media->screenSources();
    state->diagnostic(QStringLiteral("quorva: capture sources = ") +
                      QString::number(sources.size()));
    if (sources.empty()) {
        throw StartFailure(allowed ? "no_screen" : "screen_recording_off");
    }

    state->created = co_await state->serviceApi().create();

    std::shared_ptr<Room> room = state->services.rooms->createRoom();
    state->room = room;
    listen(state, *room);
    co_await room->connect(state->created->livekitUrl, state->created->token);
    // An "end" from the supporter may have torn the room down while we waited; the
    // teardown has then settled the phase, and this start has nothing left to do.
    if (state->room != room) {
        co_return;
    }

    // The input, the own-window test and the pointer dot all work on the shared screen.
    state->sharedScreen = sources.front();
    state->input().shareScreen(sources.front().geometry);
    ScreenShareOptions options;
    options.sourceId = sources.front().id;
    std::shared_ptr<LocalVideoTrack> track = co_await room->createScreenShareTrack(options);
    if (state->room != room) {
        co_await track->stop();
        co_return;
    }
    state->screenTrack = track;
    LocalParticipant* local = room->localParticipant();
    if (local == nullptr) {
        throw std::runtime_error("no local participant");
    }
    co_await local->publishVideoTrack(track);
    if (state->room != room) {
        co_return;
    }

    WeakState weak = state;
    room->registerByteStreamHandler(
        fileTopic, [weak](std::unique_ptr<ByteStreamReader> reader, QString sender) {
            if (auto held = weak.lock()) {
                detach(receiveFile(held, std::move(reader), std::move(sender)), "receiving a file");
            }
        });
    state->set([&] {
        state->code = state->created->code;
        // A supporter who joined while the start was still publishing is already present.
        state->setPhase(state->agent ? Phase::active : Phase::waiting);
    });
    state->services.keepAwake->hold();
    announceScreen(state);
}

}  // namespace

QCoro::Task<> start(StatePtr state) {
    if (state->phase() == Phase::starting || state->live()) {
        co_return;
    }
    state->set([&] {
        state->setPhase(Phase::starting);
        state->error.reset();
        state->endReason.reset();
        state->savedFiles.clear();
    });
    state->receivedBytes = 0;
    state->reportWindows.clear();
    QString reason;
    try {
        co_await runStart(state);
        co_return;
    } catch (const StartFailure& failure) {
        reason = reasonOf(failure);
    } catch (const std::exception& failure) {
        reason = reasonOf(failure);
    } catch (...) {
        reason = QStringLiteral("unknown failure");
    }
    state->diagnostic(QStringLiteral("quorva: start failed: ") + reason);
    co_await cleanup(state, std::nullopt);
    if (state->phase() != Phase::starting) {
        co_return;  // the supporter's "end" has already torn the session down
    }
    state->set([&] {
        state->setPhase(Phase::idle);
        state->error = reason;
    });
}

QCoro::Task<> end(StatePtr state) {
    if (state->ending || !state->live()) {
        co_return;
    }
    state->ending = true;
    protocol::Json goodbye = protocol::makeMessage("end", {{"reason", "user_ended"}});
    co_await awaitAtMost(state, send(state, std::move(goodbye)), endMessageWait);
    if (state->created) {
        co_await awaitAtMost(state, state->serviceApi().end(*state->created), serviceEndWait);
    }
    co_await cleanup(state, QString::fromLatin1("user_ended"));
}

QCoro::Task<> cleanup(StatePtr state, std::optional<QString> reason) {
    stopInput(state);
    state->input().endControl();
    state->commands.clear();
    state->services.keepAwake->release();
    state->agentGoneTimer.reset();
    state->accessibilityPoll.reset();
    state->recoveryTimer.reset();
    std::shared_ptr<Room> room = std::exchange(state->room, nullptr);
    if (room) {
        room->unregisterByteStreamHandler(fileTopic);
    }
    // A failing step must not keep the rest of the teardown from running.
    if (auto listener = std::exchange(state->roomListener, nullptr)) {
        try {
            co_await listener->dispose();
        } catch (const std::exception&) {
        }
    }
    if (auto track = std::exchange(state->screenTrack, nullptr)) {
        try {
            co_await track->stop();
        } catch (const std::exception&) {
        }
    }
    if (room) {
        try {
            co_await room->disconnect();
            co_await room->dispose();
        } catch (const std::exception&) {
        }
    }
    state->created.reset();
    state->ending = false;
    state->set([&] {
        state->grants = {};
        state->grantHolder.reset();
        state->controlRequest.reset();
        state->controlRequester.reset();
        state->controlRequesterName.reset();
        state->fileRequest.reset();
        state->micOn = false;
        state->agent.reset();
        if (reason && state->setPhase(Phase::ended)) {
            state->endReason = reason;
        }
    });
}

void participantsChanged(const StatePtr& state) {
    if (!state->room) {
        return;
    }
    const QStringList present = state->room->remoteParticipantIdentities();
    if (state->agent && !present.contains(*state->agent)) {
        supporterLeft(state);
    }
    // The supporter is held until it leaves; then the first "agent-" still present, in
    // the order they joined, takes its place (without its grant).
    std::optional<QString> supporter = state->agent;
    for (qsizetype i = 0; !supporter && i < present.size(); ++i) {
        if (isAgent(present[i])) {
            supporter = present[i];
        }
    }
    if (!supporter) {
        WeakState weak = state;
        state->agentGoneTimer.reset();
        state->agentGoneTimer = state->time().singleShot(agentGoneDelay, [weak] {
            if (auto held = weak.lock()) {
                agentGone(held);
            }
        });
        return;
    }
    state->agentGoneTimer.reset();
    state->set([&] {
        state->agent = supporter;
        // While starting, the start itself makes the session live (and active).
        if (state->live()) {
            state->setPhase(Phase::active);
        }
    });
    announceScreen(state);
}

void announceScreen(const StatePtr& state) {
    // The shared screen's own size in physical pixels (not the size the video is scaled
    // to): the supporter's normalized positions map back onto exactly this rectangle.
    qint64 w = 1920;
    qint64 h = 1080;
    if (state->sharedScreen && !state->sharedScreen->sizePx.isEmpty()) {
        w = state->sharedScreen->sizePx.width();
        h = state->sharedScreen->sizePx.height();
    }
    post(state, protocol::makeMessage("screen",
                                      {{"w", w}, {"h", h}, {"rotation", 0}, {"mode", "device"}}));
}

}  // namespace quorva::session
