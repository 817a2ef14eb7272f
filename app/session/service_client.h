// The support service as the session uses it: create a session, report an event, end it.
// SessionApi over HTTP is the real one; tests put a recording fake in its place.
// Thread: the Qt main thread.
#pragma once

#include "quorva/build_config.h"
#include "service/session_api.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <functional>
#include <memory>

namespace quorva {

class ServiceClient {
public:
    virtual ~ServiceClient() = default;
    /// Throws on every failure; what() is the reason the start screen shows.
    virtual QCoro::Task<CreatedSession> create() = 0;
    /// Never fails.
    virtual QCoro::Task<> event(CreatedSession session, QString type, EventFields fields) = 0;
    /// Never fails.
    virtual QCoro::Task<> end(CreatedSession session) = 0;
};

/// Builds the session's service client; called once, when the session first needs it.
using ServiceClientFactory = std::function<std::unique_ptr<ServiceClient>()>;

/// A factory of SessionApi clients for `baseUrl` with the given time limits; the default is
/// the build-time apiBaseUrl.
ServiceClientFactory sessionApiClientFactory(QString baseUrl = QString::fromLatin1(apiBaseUrl),
                                             SessionApiTimeouts timeouts = {});

}  // namespace quorva
