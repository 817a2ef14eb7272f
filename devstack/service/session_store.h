#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorva::devstack {

/// The store could not be opened or a statement failed. The message names the file or
/// the operation, never stored values.
class SessionStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredSession {
    using TimePoint = std::chrono::system_clock::time_point;

    QString id;
    QString code;
    QString room;
    /// SHA-256 of the client's token; the token itself is never stored.
    QByteArray tokenSha256;
    QString platform;
    QString appVersion;
    TimePoint createdAt;
    /// When the code stops admitting a supporter if none has joined by then.
    TimePoint codeExpiresAt;
    std::optional<TimePoint> agentJoinedAt;
    std::optional<TimePoint> endedAt;

    /// Open: not ended, and either a supporter has joined or its code is still valid.
    bool isOpenAt(TimePoint now) const {
        return !endedAt && (agentJoinedAt || now < codeExpiresAt);
    }
};

struct StoredEvent {
    QString type;
    std::optional<QString> scope;
    std::optional<QString> reason;
    std::optional<QString> name;
    std::optional<qint64> size;
    std::chrono::system_clock::time_point at;
};

/// Sessions and their events in an SQLite file. Every value reaches SQL as a bound
/// parameter. Thread: the thread that created it. Errors: SessionStoreError.
class SessionStore {
public:
    /// Opens (and creates, readable by the owner only) the database file.
    explicit SessionStore(const QString& file);
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    void insert(const StoredSession& session);
    std::optional<StoredSession> find(const QString& id) const;
    /// The open session (see StoredSession::isOpenAt) with this code, if any.
    std::optional<StoredSession> findOpenByCode(const QString& code,
                                                StoredSession::TimePoint now) const;
    /// Records the first supporter's arrival; later calls keep the first time.
    void markAgentJoined(const QString& id, StoredSession::TimePoint at);
    void markEnded(const QString& id, StoredSession::TimePoint at);

    void addEvent(const QString& sessionId, const StoredEvent& event);
    std::vector<StoredEvent> events(const QString& sessionId) const;

private:
    QString connectionName_;
};

}  // namespace quorva::devstack
