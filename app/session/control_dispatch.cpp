#include "session/control_dispatch.h"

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

QCoro::Task<bool> onOwnWindow(StatePtr state, double x, double y) {
    if (!state->ownWindow) {
        co_return false;
    }
    const std::optional<NormalizedRect> bounds = co_await state->ownWindow();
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
    const QString action = str(message, "action");
    const QString letter = action == QLatin1String("select_all") ? QStringLiteral("a")
                           : action == QLatin1String("copy")     ? QStringLiteral("c")
                                                                 : QStringLiteral("x");
    state->input().shortcut(letter);
    if (action == QLatin1String("select_all")) {
        co_return std::nullopt;
    }
    co_await state->time().sleep(clipboardSettle);
    co_return co_await sendClipboard(state, str(message, "id"),
                                     QString::fromLatin1("no_selection"));
}

QCoro::Task<std::optional<QString>> touch(StatePtr state, Json message) {
    const Json& pointer = message.contains("pointer") ? message["pointer"] : Json();
    if (!pointer.is_null() && pointer.get<std::int64_t>() != 0) {
        co_return QString::fromLatin1("unsupported");
    }
    const QString phase = str(message, "phase");
    const double x = num(message, "x");
    const double y = num(message, "y");
    DesktopInput& input = state->input();
    if (phase == QLatin1String("down")) {
        if (co_await onOwnWindow(state, x, y)) {
            co_return QString::fromLatin1("sdk_ui");
        }
        input.move(x, y);
        input.button(MouseButton::left, true, x, y);
    } else if (phase == QLatin1String("move")) {
        input.move(x, y);
    } else {
        input.button(MouseButton::left, false, x, y);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> fileRequest(StatePtr state, Json message) {
    if (state->fileRequest) {
        co_return QString::fromLatin1("busy");
    }
    const QString id = str(message, "id");
    state->set([&] { state->fileRequest = id; });
    co_return co_await pickAndSend(state, id);
}

}  // namespace

QCoro::Task<> onData(StatePtr state, QByteArray payload) {
    protocol::Parsed parsed =
        protocol::decodeMessage(std::string_view(payload.constData(), payload.size()));
    auto* ok = std::get_if<protocol::ParsedOk>(&parsed);
    if (ok == nullptr) {
        co_return;
    }
    const std::string t = ok->t();
    const QString id = QString::fromStdString(ok->id());
    Json message = std::move(ok->msg);
    try {
        if (t == "control_request") {
            onControlRequest(state, str(message, "scope"));
        } else if (t == "mic") {
            co_await setMic(state, message.at("on").get<bool>(), QString::fromLatin1("agent"));
        } else if (t == "end") {
            if (!state->ending) {
                state->ending = true;
                co_await cleanup(state, QString::fromLatin1("ended_by_agent"));
            }
        } else if (t == "ack") {
            // Answers to our own messages need nothing.
        } else if (const protocol::GrantCheck grant = protocol::checkGrant(t, state->grants);
                   !grant.ok) {
            ack(state, id, false, QString::fromStdString(grant.error.value_or("not_granted")));
        } else if (state->controlRequest) {
            ack(state, id, false, QStringLiteral("window_obscured"));
        } else {
            const std::optional<QString> error = co_await execute(state, t, std::move(message));
            ack(state, id, !error, error);
        }
    } catch (const std::exception&) {
        // A command whose platform service failed gets no "ack"; the next packet goes on.
    }
}

QCoro::Task<std::optional<QString>> execute(StatePtr state, std::string t, Json message) {
    DesktopInput& input = state->input();
    if (t == "tap" || t == "long_press") {
        const double x = num(message, "x");
        const double y = num(message, "y");
        if (co_await onOwnWindow(state, x, y)) {
            co_return QString::fromLatin1("sdk_ui");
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
        const int ms = static_cast<int>(std::clamp(num(message, "ms"), 50.0, 3000.0));
        co_await drag(state, ms, x1, y1, num(message, "x2"), num(message, "y2"));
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
        input.move(x, y);
        input.pointerDot(x, y);
        co_return std::nullopt;
    }
    if (t == "text") {
        input.text(str(message, "value"));
        co_return std::nullopt;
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
    if (t == "file_request") {
        co_return co_await fileRequest(state, std::move(message));
    }
    co_return QString::fromLatin1("unsupported");
}

QCoro::Task<> drag(StatePtr state, int ms, double x1, double y1, double x2, double y2) {
    constexpr int steps = 12;
    const std::chrono::milliseconds step{ms / steps};
    state->input().move(x1, y1);
    state->input().button(MouseButton::left, true, x1, y1);
    for (int i = 1; i <= steps; ++i) {
        co_await state->time().sleep(step);
        state->input().move(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    }
    state->input().button(MouseButton::left, false, x2, y2);
}

void ack(const StatePtr& state, const QString& ref, bool ok, std::optional<QString> error) {
    Json fields = {{"ref", ref.toStdString()}, {"ok", ok}};
    if (error) {
        fields["error"] = error->toStdString();
    }
    post(state, protocol::makeMessage("ack", fields));
}

}  // namespace quorva::session
