#include "session/control_dispatch.h"

#include "platform/detach.h"

#include "session/consent_and_mic.h"
#include "session/file_transfer.h"
#include "session/lifecycle.h"
#include "session/outbox.h"
#include "session/text_cut.h"

#include <algorithm>
#include <cmath>

namespace quorva::session {
namespace {

using protocol::Json;

QString str(const Json& message, const char* key) {
    return QString::fromStdString(message.at(key).get<std::string>());
}

double num(const Json& message, const char* key) {
    return message.at(key).get<double>();
}

const QString notGranted = QStringLiteral("not_granted");

/// Control given at `epoch` still holds: nothing withdrew it since.
bool stillGranted(const SessionState& state, std::uint64_t epoch) {
    return state.controlEpoch == epoch && state.grants.any();
}

void press(SessionState& state, double x, double y) {
    state.input().button(MouseButton::left, true, x, y);
    state.leftButtonHeld = true;
    state.heldX = x;
    state.heldY = y;
}

void moveTo(SessionState& state, double x, double y) {
    state.input().move(x, y);
    if (state.leftButtonHeld) {
        state.heldX = x;
        state.heldY = y;
    }
}

void release(SessionState& state, double x, double y) {
    state.input().button(MouseButton::left, false, x, y);
    state.leftButtonHeld = false;
}

QCoro::Task<bool> onOwnWindow(StatePtr state, double x, double y) {
    if (!state->ownWindow) {
        co_return false;
    }
    const std::optional<NormalizedRect> bounds =
        co_await state->ownWindow(state->sharedScreen ? state->sharedScreen->geometry : QRect());
    if (!bounds) {
        co_return false;
    }
    co_return bounds->contains(x, y);
}

// After a copy or cut: sends the clipboard's text, cut to its limit, to the supporter as
// "clipboard", or yields `emptyCode` when there is no text.
QCoro::Task<std::optional<QString>> sendClipboard(StatePtr state, QString ref, QString emptyCode) {
    const std::optional<QString> text = co_await state->services.clipboard->text();
    if (!text || text->isEmpty()) {
        co_return emptyCode;
    }
    const QString cut = cutUtf16(*text, clipboardMaxUnits);
    protocol::Json reply = protocol::makeMessage(
        "clipboard", {{"ref", ref.toStdString()}, {"text", cut.toStdString()}});
    co_await send(state, std::move(reply));
    report(state, QStringLiteral("clipboard_read"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> edit(StatePtr state, Json message) {
    const std::uint64_t epoch = state->controlEpoch;
    const QString action = str(message, "action");
    const QString letter = action == QLatin1String("select_all") ? QStringLiteral("a")
                           : action == QLatin1String("copy")     ? QStringLiteral("c")
                                                                 : QStringLiteral("x");
    state->input().shortcut(letter);
    if (action == QLatin1String("select_all")) {
        co_return std::nullopt;
    }
    co_await state->time().sleep(clipboardSettle);
    // The clipboard is the person's: it is read only while control still holds.
    if (!stillGranted(*state, epoch)) {
        co_return notGranted;
    }
    co_return co_await sendClipboard(state, str(message, "id"),
                                     QString::fromLatin1("no_selection"));
}

QCoro::Task<std::optional<QString>> touch(StatePtr state, Json message) {
    const std::uint64_t epoch = state->controlEpoch;
    const Json& pointer = message.contains("pointer") ? message["pointer"] : Json();
    if (!pointer.is_null() && pointer.get<std::int64_t>() != 0) {
        co_return QString::fromLatin1("unsupported");
    }
    const QString phase = str(message, "phase");
    const double x = num(message, "x");
    const double y = num(message, "y");
    if (phase == QLatin1String("down")) {
        if (co_await onOwnWindow(state, x, y)) {
            co_return QString::fromLatin1("sdk_ui");
        }
        if (!stillGranted(*state, epoch)) {
            co_return notGranted;
        }
        moveTo(*state, x, y);
        press(*state, x, y);
    } else if (phase == QLatin1String("move")) {
        moveTo(*state, x, y);
    } else {
        release(*state, x, y);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> typeText(StatePtr state, QString value) {
    const std::uint64_t epoch = state->controlEpoch;
    qsizetype at = 0;
    while (at < value.size()) {
        qsizetype length = std::min(textSliceUnits, value.size() - at);
        if (at + length < value.size() && value[at + length - 1].isHighSurrogate()) {
            --length;  // a surrogate pair stays in one slice
        }
        if (!state->input().text(value.mid(at, length))) {
            // What was typed stays; the supporter learns that not all of it arrived.
            co_return QString::fromLatin1("unsupported");
        }
        at += length;
        if (at < value.size()) {
            co_await state->time().sleep(textSlicePause);
            if (!stillGranted(*state, epoch)) {
                co_return notGranted;
            }
        }
    }
    co_return std::nullopt;
}

// Served beside the queue: the person may keep the picker open for long, and other
// commands go on meanwhile.
QCoro::Task<> serveFileRequest(StatePtr state, QString id, QString requester) {
    state->set([&] { state->fileRequest = id; });
    std::optional<QString> error;
    try {
        error = co_await pickAndSend(state, id);
    } catch (const std::exception&) {
        error = QStringLiteral("send_failed");
    }
    ack(state, id, !error, error, requester);
}

bool needsControl(const std::string& type) {
    return type != "mic";
}

QCoro::Task<> handle(StatePtr state, QueuedCommand command) {
    try {
        if (command.type == "mic") {
            co_await setMic(state, command.message.at("on").get<bool>(),
                            QString::fromLatin1("agent"));
            co_return;
        }
        const protocol::GrantCheck grant = protocol::checkGrant(command.type, state->grants);
        if (!grant.ok || !state->grantedTo(command.sender)) {
            ack(state, command.id, false,
                QString::fromStdString(grant.error.value_or("not_granted")), command.sender);
        } else if (state->controlRequest) {
            ack(state, command.id, false, QStringLiteral("window_obscured"), command.sender);
        } else if (command.type == "file_request") {
            if (state->fileRequest) {
                ack(state, command.id, false, QStringLiteral("busy"), command.sender);
            } else {
                detach(serveFileRequest(state, command.id, command.sender),
                       "serving a file request");
            }
        } else {
            const std::optional<QString> error =
                co_await execute(state, command.type, std::move(command.message));
            ack(state, command.id, !error, error, command.sender);
        }
    } catch (const std::exception&) {
        // A command whose platform service failed gets no "ack"; the next one goes on.
    }
}

QCoro::Task<> runCommands(StatePtr state) {
    state->commandsRunning = true;
    while (!state->commands.empty()) {
        QueuedCommand next = std::move(state->commands.front());
        state->commands.pop_front();
        co_await handle(state, std::move(next));
    }
    state->commandsRunning = false;
}

// The queue holds at most commandQueueDepth commands. A move replaces a move right before
// it; when full, the oldest move gives way, and a move finds no room only when nothing
// but taps and keys wait. Any other command that finds no room is refused with "busy".
void enqueue(const StatePtr& state, QueuedCommand command) {
    std::deque<QueuedCommand>& queue = state->commands;
    const bool move = command.type == "pointer";
    if (move && !queue.empty() && queue.back().type == "pointer") {
        queue.back() = std::move(command);
        return;
    }
    if (queue.size() >= commandQueueDepth) {
        const auto oldestMove = std::find_if(queue.begin(), queue.end(), [](const auto& queued) {
            return queued.type == "pointer";
        });
        if (oldestMove != queue.end()) {
            queue.erase(oldestMove);
        } else if (move) {
            return;
        } else {
            ack(state, command.id, false, QStringLiteral("busy"), command.sender);
            return;
        }
    }
    queue.push_back(std::move(command));
    if (!state->commandsRunning) {
        detach(runCommands(state), "running commands");
    }
}

}  // namespace

void onData(const StatePtr& state, const QByteArray& payload, const QString& sender) {
    protocol::Parsed parsed =
        protocol::decodeMessage(std::string_view(payload.constData(), payload.size()));
    auto* ok = std::get_if<protocol::ParsedOk>(&parsed);
    if (ok == nullptr) {
        return;
    }
    std::string t = ok->t();
    const QString id = QString::fromStdString(ok->id());
    Json message = std::move(ok->msg);
    try {
        if (t == "control_request") {
            onControlRequest(state, str(message, "scope"), sender);
        } else if (t == "end") {
            if (!state->ending) {
                state->ending = true;
                detach(cleanup(state, QString::fromLatin1("ended_by_agent")), "ending the session");
            }
        } else if (t == "ack") {
            // Answers to our own messages need nothing.
        } else if (needsControl(t) && !protocol::checkGrant(t, state->grants).ok) {
            // Refused at once: a command without control never waits in the queue.
            ack(state, id, false, notGranted, sender);
        } else {
            enqueue(state, QueuedCommand{std::move(t), id, sender, std::move(message)});
        }
    } catch (const std::exception&) {
        // A malformed field that passed the catalogue: the packet is dropped.
    }
}

QCoro::Task<std::optional<QString>> execute(StatePtr state, std::string t, Json message) {
    const std::uint64_t epoch = state->controlEpoch;
    DesktopInput& input = state->input();
    if (t == "tap" || t == "long_press") {
        const double x = num(message, "x");
        const double y = num(message, "y");
        if (co_await onOwnWindow(state, x, y)) {
            co_return QString::fromLatin1("sdk_ui");
        }
        if (!stillGranted(*state, epoch)) {
            co_return notGranted;
        }
        input.click(x, y, t == "tap" ? MouseButton::left : MouseButton::right);
        co_return std::nullopt;
    }
    if (t == "swipe") {
        const double x1 = num(message, "x1");
        const double y1 = num(message, "y1");
        if (co_await onOwnWindow(state, x1, y1)) {
            co_return QString::fromLatin1("sdk_ui");
        }
        if (!stillGranted(*state, epoch)) {
            co_return notGranted;
        }
        const int ms = static_cast<int>(std::clamp(num(message, "ms"), 50.0, 3000.0));
        co_await drag(state, ms, x1, y1, num(message, "x2"), num(message, "y2"));
        if (!stillGranted(*state, epoch)) {
            co_return notGranted;
        }
        co_return std::nullopt;
    }
    if (t == "touch") {
        co_return co_await touch(state, std::move(message));
    }
    if (t == "scroll") {
        input.scroll(num(message, "x"), num(message, "y"), num(message, "dx"), num(message, "dy"));
        co_return std::nullopt;
    }
    if (t == "pointer") {
        const double x = num(message, "x");
        const double y = num(message, "y");
        moveTo(*state, x, y);
        input.pointerDot(x, y);
        co_return std::nullopt;
    }
    if (t == "text") {
        co_return co_await typeText(state, str(message, "value"));
    }
    if (t == "key") {
        if (!input.key(str(message, "key"))) {
            co_return QString::fromLatin1("unsupported");
        }
        co_return std::nullopt;
    }
    if (t == "edit") {
        co_return co_await edit(state, std::move(message));
    }
    if (t == "clipboard_set") {
        co_await state->services.clipboard->setText(str(message, "text"));
        report(state, QStringLiteral("clipboard_written"));
        co_return std::nullopt;
    }
    if (t == "clipboard_get") {
        co_return co_await sendClipboard(state, str(message, "id"),
                                         QString::fromLatin1("clipboard_empty"));
    }
    co_return QString::fromLatin1("unsupported");
}

QCoro::Task<> drag(StatePtr state, int ms, double x1, double y1, double x2, double y2) {
    constexpr int steps = 12;
    const std::uint64_t epoch = state->controlEpoch;
    const std::chrono::milliseconds step{ms / steps};
    moveTo(*state, x1, y1);
    press(*state, x1, y1);
    for (int i = 1; i <= steps; ++i) {
        co_await state->time().sleep(step);
        if (state->controlEpoch != epoch) {
            co_return;  // stopInput has released the button
        }
        moveTo(*state, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    }
    release(*state, x2, y2);
}

void stopInput(const StatePtr& state) {
    ++state->controlEpoch;
    if (state->leftButtonHeld) {
        release(*state, state->heldX, state->heldY);
    }
    std::deque<QueuedCommand> dropped;
    std::deque<QueuedCommand> kept;
    for (QueuedCommand& command : state->commands) {
        (needsControl(command.type) ? dropped : kept).push_back(std::move(command));
    }
    state->commands = std::move(kept);
    for (const QueuedCommand& command : dropped) {
        ack(state, command.id, false, notGranted, command.sender);
    }
}

void ack(const StatePtr& state, const QString& ref, bool ok, std::optional<QString> error,
         std::optional<QString> to) {
    Json fields = {{"ref", ref.toStdString()}, {"ok", ok}};
    if (error) {
        fields["error"] = error->toStdString();
    }
    post(state, protocol::makeMessage("ack", fields), std::move(to));
}

}  // namespace quorva::session
