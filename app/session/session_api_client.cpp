// ServiceClient over the HTTP SessionApi.
#include "session/service_client.h"

namespace quorva {
namespace {

// Adapts SessionApi to ServiceClient by handing each call and its arguments straight to api_, with
// no state or behaviour of its own.
class SessionApiClient final : public ServiceClient {
public:
    SessionApiClient(QString baseUrl, SessionApiTimeouts timeouts)
        : api_(std::move(baseUrl), timeouts) {}

    QCoro::Task<CreatedSession> create() override { return api_.create(); }
    QCoro::Task<> event(CreatedSession session, QString type, EventFields fields) override {
        return api_.event(std::move(session), std::move(type), std::move(fields));
    }
    QCoro::Task<> end(CreatedSession session) override { return api_.end(std::move(session)); }

private:
    SessionApi api_;
};

}  // namespace

// Captures the URL and timeouts by value, so each call of the returned factory builds a new client
// with the same settings.
ServiceClientFactory sessionApiClientFactory(QString baseUrl, SessionApiTimeouts timeouts) {
    return [baseUrl = std::move(baseUrl), timeouts] {
        return std::make_unique<SessionApiClient>(baseUrl, timeouts);
    };
}

}  // namespace quorva
