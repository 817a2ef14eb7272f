// Client of the support service's HTTP API: create a session, report its events, end it.
// Thread: the Qt main thread. Calls may overlap; they share one network access manager.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace quorva {

/// Whether a secret may travel to `url`: encrypted (https, wss) to any host, in the clear
/// (http, ws) only to 127.0.0.1, localhost or ::1. False for any other scheme. The rule for
/// the API base and for the LiveKit URL a session is given.
bool isSecureOrLoopback(const QUrl& url);

/// What a successful session creation returns.
struct CreatedSession {
    QString sessionId;
    QString code;
    QString livekitUrl;
    QString token;  ///< bearer secret: never logged or shown
};

/// The longest reply body a call reads; a longer one fails the call.
inline constexpr qint64 maxReplyBytes = 64 * 1024;
/// The most characters of a reply body that an error's text form shows.
inline constexpr qsizetype maxErrorBodyChars = 200;

/// A reply with status 300 or more. what() is "HTTP <status>" or "HTTP <status>: <text>",
/// where <text> is the body as one line of plain text: control characters become spaces,
/// runs of white space one space, bidirectional formatting characters are dropped, and at
/// most maxErrorBodyChars characters are kept (the last one "…" when cut). body() is the
/// body as received.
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

/// Time limits of one call; tests pass short ones. `headers` counts from the moment the
/// request has been sent, `body` from the end of the headers to the body's last byte.
struct SessionApiTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds headers{15'000};
    std::chrono::milliseconds body{10'000};
};

/// The optional fields of an event; those left empty are not sent.
struct EventFields {
    std::optional<QString> scope = std::nullopt;
    std::optional<QString> reason = std::nullopt;
    std::optional<QString> name = std::nullopt;
    std::optional<qint64> size = std::nullopt;  ///< bytes, sent as a JSON integer
};

/// The client. Calls may run at once and may outlive the SessionApi: each keeps the shared
/// access manager alive until it completes, and touches nothing else of the SessionApi.
class SessionApi {
public:
    /// `baseUrl` is the API base (apiBaseUrl of quorva/build_config.h in the application).
    /// Throws std::invalid_argument unless it is an https URL, or an http URL whose host is
    /// 127.0.0.1, localhost or ::1: the session token must not travel in the clear.
    explicit SessionApi(QString baseUrl, SessionApiTimeouts timeouts = {});
    ~SessionApi();
    SessionApi(const SessionApi&) = delete;
    SessionApi& operator=(const SessionApi&) = delete;

    const QString& baseUrl() const { return baseUrl_; }

    /// POST /sessions. Throws SessionApiError, or std::runtime_error for network,
    /// time-out and reply-format failures (a "livekitUrl" that fails isSecureOrLoopback
    /// among them); what() is the text shown to the user.
    QCoro::Task<CreatedSession> create();
    /// POST /sessions/<id>/events. Never fails.
    QCoro::Task<> event(CreatedSession session, QString type, EventFields fields = {});
    /// POST /sessions/<id>/end. Never fails.
    QCoro::Task<> end(CreatedSession session);

private:
    QString baseUrl_;
    SessionApiTimeouts timeouts_;
    std::shared_ptr<QNetworkAccessManager> client_;
};

}  // namespace quorva
