/*
 * Keeps sessions and their events in an SQLite file through a named Qt SQL connection. The
 * constructor creates the file with owner-only permissions, opens a connection under a unique
 * name, runs the schema, and adds failed_tries to older files. Every later method looks the
 * connection up by that name, prepares one statement with bound values, and turns any failure into
 * SessionStoreError. Times are stored as milliseconds since the epoch, and null columns map to
 * empty optionals.
 */
#include "service/session_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace quorva::devstack {

namespace {

// duration_cast truncates, so a time read back can differ from the one stored by less than a
// millisecond.
qint64 toMs(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

TimePoint fromMs(qint64 ms) {
    return TimePoint(std::chrono::milliseconds(ms));
}

// A null QVariant typed LongLong binds an SQL NULL for an absent time.
QVariant optionalMs(const std::optional<TimePoint>& time) {
    return time ? QVariant(toMs(*time)) : QVariant(QMetaType(QMetaType::LongLong));
}

std::optional<TimePoint> optionalTime(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional(fromMs(value.toLongLong()));
}

// Does the same for any optional field. type gives the null its type, e.g. QMetaType::QString for
// an absent scope.
template <typename T>
QVariant optionalValue(const std::optional<T>& value, QMetaType::Type type) {
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType(type));
}

// Creates any missing parent folders, then an empty file with owner-only permissions, so SQLite
// opens an existing file rather than creating one with default permissions. A file that already
// exists keeps whatever permissions it has.
void createPrivateFile(const QString& file) {
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        throw SessionStoreError("cannot create the folder of " + file.toStdString());
    }
    QFile handle(file);
    if (!handle.exists()) {
        if (!handle.open(QIODevice::WriteOnly) ||
            !handle.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            throw SessionStoreError("cannot create " + file.toStdString());
        }
    }
}

// Runs in this order on every open. The IF NOT EXISTS clauses make a rerun on an existing file
// harmless. The partial index holds only sessions not yet ended, the rows findOpenByCode searches.
constexpr const char* schema[] = {
    "CREATE TABLE IF NOT EXISTS sessions ("
    " id TEXT PRIMARY KEY, code TEXT NOT NULL, room TEXT NOT NULL,"
    " token_sha256 BLOB NOT NULL, platform TEXT NOT NULL, app_version TEXT NOT NULL,"
    " created_at INTEGER NOT NULL, code_expires_at INTEGER NOT NULL,"
    " agent_joined_at INTEGER, ended_at INTEGER, failed_tries INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS sessions_by_code ON sessions (code) WHERE ended_at IS NULL",
    "CREATE TABLE IF NOT EXISTS events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_id TEXT NOT NULL REFERENCES sessions (id),"
    " type TEXT NOT NULL, scope TEXT, reason TEXT, name TEXT, size INTEGER,"
    " at INTEGER NOT NULL)",
};

// Column indexes follow the SELECT lists in find and findOpenByCode, which name the columns in
// StoredSession's order. Changing either list means changing these indexes.
StoredSession sessionFrom(const QSqlQuery& query) {
    StoredSession session;
    session.id = query.value(0).toString();
    session.code = query.value(1).toString();
    session.room = query.value(2).toString();
    session.tokenSha256 = query.value(3).toByteArray();
    session.platform = query.value(4).toString();
    session.appVersion = query.value(5).toString();
    session.createdAt = fromMs(query.value(6).toLongLong());
    session.codeExpiresAt = fromMs(query.value(7).toLongLong());
    session.agentJoinedAt = optionalTime(query.value(8));
    session.endedAt = optionalTime(query.value(9));
    session.failedTries = query.value(10).toInt();
    return session;
}

}  // namespace

// Qt keeps connections in a process-wide registry keyed by name. The UUID keeps each store's name
// distinct from any other store's.
SessionStore::SessionStore(const QString& file)
    : connectionName_(QStringLiteral("quorva-sessions-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    createPrivateFile(file);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(file);
    if (!db.open()) {
        // The handle must be released before removeDatabase; otherwise Qt reports that the
        // connection is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        throw SessionStoreError("cannot open " + file.toStdString());
    }
    for (const char* statement : schema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement))) {
            const std::string error = query.lastError().text().toStdString();
            // The query goes first, then the database handle, and only then is the connection
            // removed.
            query = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
            throw SessionStoreError("cannot prepare the tables of " + file.toStdString() + ": " +
                                    error);
        }
    }
    // Files written before codes counted wrong tries lack that column.
    QSqlQuery columns(db);
    bool hasFailedTries = false;
    if (columns.exec(QStringLiteral("PRAGMA table_info(sessions)"))) {
        while (columns.next()) {
            hasFailedTries = hasFailedTries || columns.value(1).toString() == u"failed_tries";
        }
    }
    if (!hasFailedTries) {
        QSqlQuery alter(db);
        if (!alter.exec(QStringLiteral(
                "ALTER TABLE sessions ADD COLUMN failed_tries INTEGER NOT NULL DEFAULT 0"))) {
            const std::string error = alter.lastError().text().toStdString();
            // Both queries are cleared before the connection is removed, for the same reason as
            // above.
            alter = QSqlQuery();
            columns = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
            throw SessionStoreError("cannot update the tables of " + file.toStdString() + ": " +
                                    error);
        }
    }
}

SessionStore::~SessionStore() {
    {
        // open=false looks the connection up without reopening it. The handle lives in its own
        // block so it is gone before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

namespace {

// Every statement is prepared afresh on the named connection, without reopening it. A prepare
// error throws, with the driver's text.
QSqlQuery prepared(const QString& connectionName, const char* sql) {
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    if (!query.prepare(QString::fromLatin1(sql))) {
        throw SessionStoreError(std::string("cannot prepare a statement: ") +
                                query.lastError().text().toStdString());
    }
    return query;
}

void run(QSqlQuery& query, const char* what) {
    if (!query.exec()) {
        throw SessionStoreError(std::string("cannot ") + what + ": " +
                                query.lastError().text().toStdString());
    }
}

}  // namespace

// failed_tries is not in the insert, so a new row starts at the column default 0 whatever
// session.failedTries holds.
void SessionStore::insert(const StoredSession& session) {
    QSqlQuery query = prepared(
        connectionName_,
        "INSERT INTO sessions (id, code, room, token_sha256, platform, app_version, created_at,"
        " code_expires_at, agent_joined_at, ended_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    query.addBindValue(session.id);
    query.addBindValue(session.code);
    query.addBindValue(session.room);
    query.addBindValue(session.tokenSha256);
    query.addBindValue(session.platform);
    query.addBindValue(session.appVersion);
    query.addBindValue(toMs(session.createdAt));
    query.addBindValue(toMs(session.codeExpiresAt));
    query.addBindValue(optionalMs(session.agentJoinedAt));
    query.addBindValue(optionalMs(session.endedAt));
    run(query, "store a session");
}

std::optional<StoredSession> SessionStore::find(const QString& id) const {
    QSqlQuery query = prepared(connectionName_,
                               "SELECT id, code, room, token_sha256, platform,"
                               " app_version, created_at, code_expires_at,"
                               " agent_joined_at, ended_at, failed_tries FROM sessions"
                               " WHERE id = ?");
    query.addBindValue(id);
    run(query, "read a session");
    if (!query.next()) {
        return std::nullopt;
    }
    return sessionFrom(query);
}

// Every condition is checked against the bound now. A code whose code_expires_at equals now is
// already closed. With maxFailedTries 5, a session at failed_tries 5 is no longer found.
std::optional<StoredSession> SessionStore::findOpenByCode(const QString& code, TimePoint now,
                                                          int maxFailedTries) const {
    QSqlQuery query = prepared(connectionName_,
                               "SELECT id, code, room, token_sha256, platform,"
                               " app_version, created_at, code_expires_at,"
                               " agent_joined_at, ended_at, failed_tries FROM sessions"
                               " WHERE code = ? AND ended_at IS NULL"
                               " AND agent_joined_at IS NULL AND code_expires_at > ?"
                               " AND failed_tries < ?");
    query.addBindValue(code);
    query.addBindValue(toMs(now));
    query.addBindValue(maxFailedTries);
    run(query, "look up a code");
    if (!query.next()) {
        return std::nullopt;
    }
    return sessionFrom(query);
}

// One wrong code raises the count of every open code at once. A session's count is therefore all
// wrong tries service-wide while it was open, not tries aimed at it.
void SessionStore::countFailedTry(TimePoint now) {
    QSqlQuery query = prepared(connectionName_,
                               "UPDATE sessions SET failed_tries = failed_tries + 1"
                               " WHERE ended_at IS NULL AND agent_joined_at IS NULL"
                               " AND code_expires_at > ?");
    query.addBindValue(toMs(now));
    run(query, "count a wrong code");
}

// The IS NULL condition makes this a compare-and-set. Of two claims on one id, only the first
// changes a row; the second sees numRowsAffected 0 and returns false. An unknown id also returns
// false.
bool SessionStore::claimCode(const QString& id, TimePoint at) {
    QSqlQuery query = prepared(
        connectionName_,
        "UPDATE sessions SET agent_joined_at = ? WHERE id = ? AND agent_joined_at IS NULL");
    query.addBindValue(toMs(at));
    query.addBindValue(id);
    run(query, "record a supporter's arrival");
    return query.numRowsAffected() == 1;
}

// Ending twice keeps the first ended_at. An unknown id changes nothing and raises no error.
void SessionStore::markEnded(const QString& id, TimePoint at) {
    QSqlQuery query = prepared(
        connectionName_, "UPDATE sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL");
    query.addBindValue(toMs(at));
    query.addBindValue(id);
    run(query, "end a session");
}

// Absent optional fields are stored as NULL. at is always set.
void SessionStore::addEvent(const QString& sessionId, const StoredEvent& event) {
    QSqlQuery query = prepared(connectionName_,
                               "INSERT INTO events (session_id, type, scope, reason, name, size,"
                               " at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    query.addBindValue(sessionId);
    query.addBindValue(event.type);
    query.addBindValue(optionalValue(event.scope, QMetaType::QString));
    query.addBindValue(optionalValue(event.reason, QMetaType::QString));
    query.addBindValue(optionalValue(event.name, QMetaType::QString));
    query.addBindValue(optionalValue(event.size, QMetaType::LongLong));
    query.addBindValue(toMs(event.at));
    run(query, "store an event");
}

// ORDER BY the AUTOINCREMENT id returns events in the order they were added.
std::vector<StoredEvent> SessionStore::events(const QString& sessionId) const {
    QSqlQuery query = prepared(connectionName_,
                               "SELECT type, scope, reason, name, size, at FROM events"
                               " WHERE session_id = ? ORDER BY id");
    query.addBindValue(sessionId);
    run(query, "read events");
    std::vector<StoredEvent> result;
    while (query.next()) {
        StoredEvent event;
        event.type = query.value(0).toString();
        // A NULL column becomes nullopt, while an empty string stays an empty QString, so the two
        // remain distinct.
        const auto text = [&query](int column) -> std::optional<QString> {
            return query.value(column).isNull() ? std::nullopt
                                                : std::optional(query.value(column).toString());
        };
        event.scope = text(1);
        event.reason = text(2);
        event.name = text(3);
        if (!query.value(4).isNull()) {
            event.size = query.value(4).toLongLong();
        }
        event.at = fromMs(query.value(5).toLongLong());
        result.push_back(std::move(event));
    }
    return result;
}

}  // namespace quorva::devstack
