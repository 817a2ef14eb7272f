// Client of the support service's HTTP API: create a session, report its events, end it.
// Thread: the Qt main thread. Calls may overlap; they share one network access manager.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace quorva {

/// What a successful session creation returns.
struct CreatedSession {
    QString sessionId;
    QString code;
    QString livekitUrl;
    QString token;  ///< bearer secret: never logged or shown
};

/// A reply with status 300 or more. what() is "HTTP <status>" or "HTTP <status>: <body>".
class SessionApiError : public std::runtime_error {
public:
    SessionApiError(int status, QString body);
    int status() const { return status_; }
    const QString& body() const { return body_; }
    QString toString() const;

private:
    int status_;
    QString body_;
};

/// Time limits of one call; tests pass short ones.
struct SessionApiTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds headers{15'000};
};

/// The optional fields of an event; those left empty are not sent.
struct EventFields {
    std::optional<QString> scope;
    std::optional<QString> reason;
    std::optional<QString> name;
    std::optional<qint64> size;
};

class SessionApi {
public:
    explicit SessionApi(QString baseUrl, SessionApiTimeouts timeouts = {});
    ~SessionApi();
    SessionApi(const SessionApi&) = delete;
    SessionApi& operator=(const SessionApi&) = delete;

    const QString& baseUrl() const { return baseUrl_; }

    /// POST /sessions. Throws SessionApiError, or std::runtime_error for network,
    /// time-out and reply-format failures; what() is the text shown to the user.
    QCoro::Task<CreatedSession> create();
    /// POST /sessions/<id>/events. Never fails.
    QCoro::Task<> event(CreatedSession session, QString type, EventFields fields = {});
    /// POST /sessions/<id>/end. Never fails.
    QCoro::Task<> end(CreatedSession session);

private:
    QString baseUrl_;
    SessionApiTimeouts timeouts_;
    std::unique_ptr<QNetworkAccessManager> client_;
};

}  // namespace quorva
