// Clipboard on QGuiApplication's clipboard.
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

namespace quorva {
namespace {

// Throwing inside the coroutine bodies below makes a missing clipboard surface where the returned
// task is awaited.
QClipboard& systemClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        throw std::runtime_error("no clipboard");
    }
    return *clipboard;
}

class QtClipboard final : public Clipboard {
public:
    QCoro::Task<std::optional<QString>> text() override {
        const QString text = systemClipboard().text();
        // Only a null string counts as no text; an empty but non-null string is returned as empty
        // text.
        if (text.isNull()) {
            co_return std::nullopt;
        }
        co_return text;
    }

    // The text is set synchronously, so the task has already completed by the time anyone awaits
    // it.
    QCoro::Task<> setText(QString text) override {
        systemClipboard().setText(text);
        co_return;
    }
};

}  // namespace

std::shared_ptr<Clipboard> Clipboard::create() {
    return std::make_shared<QtClipboard>();
}

}  // namespace quorva
