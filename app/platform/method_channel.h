// A named in-process channel from the App to the host program: method name, arguments
// as a map, and a reply of success, error or "not implemented".
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace quorva {

/// How a method call was answered.
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant value;        ///< success value, if any
    QString errorMessage;  ///< for Kind::error
};

/// Sends method calls to the host. Implemented by the host; the App only calls it.
/// Thread: the Qt main thread.
class MethodMessenger {
public:
    virtual ~MethodMessenger() = default;
    /// Sends `method` with `arguments` on `channel`. `onReply` (may be empty) receives the
    /// answer later or at once; a channel without a receiver answers "not implemented".
    virtual void invokeMethod(const QString& channel, const QString& method,
                              const QVariantMap& arguments,
                              std::function<void(const MethodReply&)> onReply = {}) = 0;
};

}  // namespace quorva
