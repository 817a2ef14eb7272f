// The system clipboard, plain text only. Thread: the Qt main thread.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <memory>
#include <optional>

namespace quorva {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// The clipboard's plain text, or none when it holds no text. Throws on failure.
    virtual QCoro::Task<std::optional<QString>> text() = 0;
    /// Puts `text` on the clipboard; completes when it is set. Throws on failure.
    virtual QCoro::Task<> setText(QString text) = 0;

    /// The Qt clipboard (needs a QGuiApplication).
    static std::shared_ptr<Clipboard> create();
};

}  // namespace quorva
