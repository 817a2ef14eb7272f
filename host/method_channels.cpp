#include "method_channels.h"

namespace quorva::host {

void MethodChannels::setHandler(const QString& name, Handler handler) {
    handlers_.insert(name, std::move(handler));
}

void MethodChannels::invokeMethod(const QString& channel, const QString& method,
                                  const QVariantMap& arguments,
                                  std::function<void(const MethodReply&)> onReply) {
    const Reply reply = [onReply = std::move(onReply)](const MethodReply& answer) {
        if (onReply)
            onReply(answer);
    };
    const auto it = handlers_.constFind(channel);
    if (it == handlers_.constEnd()) {
        reply(MethodReply{});
        return;
    }
    // A copy: the handler may replace itself while it runs.
    const Handler handler = it.value();
    handler(method, QVariant(arguments), reply);
}

}  // namespace quorva::host
