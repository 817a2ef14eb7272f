// The support service's memory: sessions and their events, kept in an SQLite file across
// runs.
#pragma once

#include "rtc/wall_clock.h"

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
    /// When the one supporter the code admits joined; the code is spent from then on.
    std::optional<TimePoint> agentJoinedAt;
    std::optional<TimePoint> endedAt;
    /// Wrong codes tried against the service while this code was open.
    int failedTries = 0;
};

struct StoredEvent {
    QString type;
    std::optional<QString> scope;
    std::optional<QString> reason;
    std::optional<QString> name;
    std::optional<qint64> size;
    TimePoint at;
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
    /// The session whose code is open at `now`: not ended, no supporter yet, not expired
    /// and fewer than `maxFailedTries` wrong codes tried while it was open.
    std::optional<StoredSession> findOpenByCode(const QString& code, TimePoint now,
                                                int maxFailedTries) const;
    /// Counts one wrong code against every code open at `now`.
    void countFailedTry(TimePoint now);
    /// Spends the code: records the supporter's arrival. False when a supporter had
    /// already claimed it.
    bool claimCode(const QString& id, TimePoint at);
    void markEnded(const QString& id, TimePoint at);

    void addEvent(const QString& sessionId, const StoredEvent& event);
    std::vector<StoredEvent> events(const QString& sessionId) const;

private:
    QString connectionName_;
};

}  // namespace quorva::devstack
