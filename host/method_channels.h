// The host's in-process method channels: the App sends a method call on a named channel,
// the handler registered for that channel answers. Calls are answered before
// invokeMethod returns. Thread: the Qt main thread.
#pragma once

#include "platform/method_channel.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>

namespace quorva::host {

class MethodChannels final : public MethodMessenger {
public:
    using Reply = std::function<void(const MethodReply&)>;
    /// Receives the method name, the arguments as sent and a reply function to call once.
    using Handler =
        std::function<void(const QString& method, const QVariant& arguments, const Reply& reply)>;

    /// Creates the channel `name` with `handler`, replacing an earlier handler.
    void setHandler(const QString& name, Handler handler);
    bool hasChannel(const QString& name) const { return handlers_.contains(name); }

    void invokeMethod(const QString& channel, const QString& method, const QVariantMap& arguments,
                      std::function<void(const MethodReply&)> onReply = {}) override;

private:
    QHash<QString, Handler> handlers_;
};

}  // namespace quorva::host
