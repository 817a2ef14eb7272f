// What the interop tests and the data benchmark run against: the development server
// and official-SDK peers, all inside one network namespace (interop_main.cpp).
#pragma once

#include "client/room.h"
#include "client/wakeup.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace quorva::livekit::interop {

using Json = nlohmann::json;
using namespace std::chrono_literals;

/// The server address inside the namespace.
inline const QString serverHost = QStringLiteral("10.77.0.1");

/// Room options with a roomy connect time-out: on a loaded machine a sanitizer build
/// joins slowly, and only the tests of the time-out itself want LiveKit's 15 s.
inline RoomOptions roomyOptions() {
    RoomOptions options;
    options.connectTimeout = 60s;
    return options;
}

/// How long an SDK participant may take to start and join on a loaded machine.
constexpr std::chrono::milliseconds joinWait = 60s;

/// A quorva-devstack process with a secret of its own.
class Devstack {
public:
    /// `listenAddress`: where it listens; on all addresses it gives its clients the
    /// loopback URL ("ws://127.0.0.1:7880") and still answers on serverHost.
    explicit Devstack(QString listenAddress = serverHost, QStringList extraArguments = {});
    ~Devstack();
    /// Runs it through `launcher` (a program and its first arguments, e.g. nsenter into
    /// another network namespace, which execs it); call before start().
    void setLauncher(QStringList launcher) { launcher_ = std::move(launcher); }
    /// Starts it and waits until it listens; throws std::runtime_error otherwise.
    void start();
    /// Stops answering anything (SIGSTOP) or continues (SIGCONT).
    void freeze();
    void thaw();
    /// The server process, for reading its CPU time and memory.
    qint64 processId() const { return process_.processId(); }
    QString url() const { return QStringLiteral("ws://%1:7880").arg(serverHost); }
    /// A token for `identity` in `room`, signed with this server's secret.
    QString token(const QString& identity, const QString& room = QStringLiteral("room-1")) const;
    /// A server API token that administers `room` (roomAdmin).
    QString adminToken(const QString& room = QStringLiteral("room-1")) const;
    /// One call through the official livekit-server-sdk (server_api.mjs names the calls
    /// and their arguments): its result, or {"error": ...}.
    QCoro::Task<Json> serverApi(QString call, Json arguments) const;

private:
    QString listenAddress_;
    QStringList extraArguments_;
    QStringList launcher_;
    QTemporaryDir dir_;
    QByteArray secret_;
    QProcess process_;
};

/// A token signed with `secret` (HS256), valid for an hour: one that joins `room`, or
/// with `admin` one that administers it through the server API.
QString mintToken(const QByteArray& secret, const QString& identity, const QString& room,
                  bool admin = false);

/// A supporter's join by code at the server's support service: its answer, or an empty
/// object when it sent none.
QCoro::Task<QJsonObject> joinByCode(QString code, QString supporterName = QStringLiteral("Ada"));

/// An official @livekit/rtc-node participant (peer.mjs), driven by JSON lines.
class SdkPeer : public QObject {
    Q_OBJECT
public:
    SdkPeer(const QString& url, const QString& token, const QStringList& streamTopics = {});
    ~SdkPeer() override;

    void send(const Json& command);
    /// The errors the peer reported so far.
    const QStringList& errors() const { return errors_; }
    /// The first not-yet-taken event named `name` that `match` accepts (waiting for it up
    /// to `timeout`); null JSON when none came.
    QCoro::Task<Json> next(QString name, std::chrono::milliseconds timeout = 20s,
                           std::function<bool(const Json&)> match = {});

private:
    void readOutput();

    detail::Wakeup arrived_;
    QTimer tick_;
    QProcess process_;
    QStringList errors_;
    QByteArray buffer_;
    std::deque<Json> events_;
};

/// Records a Room's events in order.
class RoomEvents : public QObject {
    Q_OBJECT
public:
    struct Data {
        QByteArray payload;
        QString topic;
        QString sender;
    };
    explicit RoomEvents(Room& room);
    /// Watches no room: until() and changed() alone, for other event sources.
    RoomEvents();

    std::vector<Data> data;
    QStringList connected;
    QStringList disconnectedParticipants;
    std::vector<DisconnectReason> roomDisconnects;
    int reconnecting = 0;
    int reconnected = 0;

    /// Waits until `ready` holds, up to `timeout`; returns whether it does.
    QCoro::Task<bool> until(std::function<bool()> ready, std::chrono::milliseconds timeout = 20s);
    /// Wakes until() to look again.
    void changed() { wakeup_.notifyAll(); }

private:
    detail::Wakeup wakeup_;
    QTimer tick_;
};

/// Whether data still flows through `room`: `payload`, sent on the "echo" topic, comes
/// back from `agent` (which echoes that topic), and the agent sees our "client" alone in
/// the room. Empty when it does, else what went wrong.
QCoro::Task<std::string> dataStillFlows(Room& room, RoomEvents& events, SdkPeer& agent,
                                        QByteArray payload);

/// The stream pattern the peers use: byte i = (i * 31 + 7) mod 256.
QByteArray pattern(quint64 offset, qsizetype length);

}  // namespace quorva::livekit::interop
