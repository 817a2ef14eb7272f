/*
 * Test-side helpers for the interop suite. Devstack starts the development server with a random
 * secret and waits until it is listening; it also mints tokens signed with that secret and runs
 * server-API calls through a Node script. SdkPeer runs an SDK participant as a Node process, sends
 * it JSON commands one per line, and queues the "@@ "-prefixed JSON events it prints until next()
 * takes them. RoomEvents records a Room's signals. Waiters on both sides are woken by new data and
 * by a 50 ms timer, so a deadline passes even when nothing arrives.
 */
#include "interop_support.h"

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcoroprocess.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorva::livekit::interop {

namespace {

// JWTs use URL-safe base64 with the trailing '=' padding removed.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

// Creates an HS256 JWT. The signing input is base64url(header) + "." + base64url(claims), and the
// token appends "." and the base64url HMAC-SHA256 of that input keyed with `secret`. Validity
// starts 10 s before now, so a server clock slightly behind still accepts the token, and it lasts
// 3600 s. With `admin` the video grant holds roomAdmin for `room` in place of roomJoin.
QString mintToken(const QByteArray& secret, const QString& identity, const QString& room,
                  bool admin) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const Json claims = {{"iss", "devkey"},
                         {"sub", identity.toStdString()},
                         {"nbf", now - 10},
                         {"exp", now + 3600},
                         {"video", admin ? Json{{"roomAdmin", true}, {"room", room.toStdString()}}
                                         : Json{{"roomJoin", true}, {"room", room.toStdString()}}}};
    const QByteArray signingInput = base64Url(QByteArray::fromStdString(header.dump())) + '.' +
                                    base64Url(QByteArray::fromStdString(claims.dump()));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

// Publishes `payload` on the echo topic, then waits the default 20 s for any received message with
// identical bytes. Messages recorded earlier count as well, because the whole `events.data`
// history is searched.
QCoro::Task<std::string> dataStillFlows(Room& room, RoomEvents& events, SdkPeer& agent,
                                        QByteArray payload) {
    DataPublishOptions echo;
    echo.topic = QStringLiteral("echo");
    co_await room.localParticipant()->publishData(payload, echo);
    const bool echoed = co_await events.until([&] {
        return std::any_of(events.data.begin(), events.data.end(),
                           [&](const RoomEvents::Data& d) { return d.payload == payload; });
    });
    if (!echoed) {
        co_return "nothing came back on the echo topic";
    }
    // After the echo arrives, the agent must list exactly one remote identity, "client". Any other
    // list is returned as JSON text.
    agent.send({{"cmd", "remotes"}});
    const Json remotes = co_await agent.next(QStringLiteral("remotes"));
    if (remotes.value("identities", Json()) != Json::array({"client"})) {
        co_return "the agent sees " + remotes.dump();
    }
    // Returns an empty string when the agent reported no errors; otherwise returns its error
    // messages, one per line.
    co_return agent.errors().join('\n').toStdString();
}

// Posts {"code", "name"} to the support service on port 7880 and waits for the reply to finish. A
// body that is not a JSON object gives a null document, whose object() is empty.
QCoro::Task<QJsonObject> joinByCode(QString code, QString supporterName) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:7880/api/agent/join").arg(serverHost)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("code"), code}, {QStringLiteral("name"), supporterName}};
    std::unique_ptr<QNetworkReply> reply(
        network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    co_await reply.get();
    co_return QJsonDocument::fromJson(reply->readAll()).object();
}

// The secret is two random 64-bit numbers in hex. It is written to "secret" in the temporary
// directory, which start() passes to the server as --api-secret-file. Stdout and stderr are merged
// so that start() and the destructor see both.
Devstack::Devstack(QString listenAddress, QStringList extraArguments)
    : listenAddress_(std::move(listenAddress)), extraArguments_(std::move(extraArguments)) {
    secret_ = QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
              QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QFile file(dir_.filePath(QStringLiteral("secret")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(secret_ + '\n');
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

Devstack::~Devstack() {
    // A process stopped with SIGSTOP keeps SIGTERM pending until it is continued, so the thaw
    // comes first; without it the wait below would always run its full 5 s and end in a kill.
    thaw();
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // For debugging a test: QUORVA_INTEROP_SERVER_LOG=1 (with QT_LOGGING_RULES for detail).
    if (qEnvironmentVariableIsSet("QUORVA_INTEROP_SERVER_LOG")) {
        std::fprintf(stderr, "--- quorva-devstack\n%s\n", process_.readAll().constData());
    }
}

// The launcher's arguments come first, so takeFirst yields either the launcher program or, with no
// launcher, the server executable itself.
void Devstack::start() {
    QStringList command = launcher_;
    command << QStringLiteral(QUORVA_DEVSTACK_EXECUTABLE) << QStringLiteral("--listen")
            << listenAddress_ << QStringLiteral("--port") << QStringLiteral("7880")
            << QStringLiteral("--data-dir") << dir_.filePath(QStringLiteral("data"))
            << QStringLiteral("--api-secret-file")
            << dir_.filePath(QStringLiteral("secret"))
            // A loaded sanitizer run may take longer than LiveKit's 15 s to connect.
            << QStringLiteral("--connect-timeout") << QStringLiteral("60") << extraArguments_;
    process_.start(command.takeFirst(), command);
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // Polls in 100 ms steps for up to 10 s until "listening" shows up in the output. It gives up
    // early once the process has exited with nothing left to read. The output read here is
    // consumed, so the destructor's log shows only what came after.
    while (clock.elapsed() < 10'000 && !output.contains("listening")) {
        if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) {
            break;
        }
        output += process_.readAll();
    }
    if (!output.contains("listening")) {
        throw std::runtime_error("quorva-devstack did not start: " + output.toStdString());
    }
}

void Devstack::freeze() {
    // processId() is 0 when no process runs, and kill(0, ...) would signal this test's own process
    // group, so the check guards against that.
    if (process_.processId() > 0) {
        ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
    }
}

void Devstack::thaw() {
    if (process_.processId() > 0) {
        ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
    }
}

QString Devstack::token(const QString& identity, const QString& room) const {
    return mintToken(secret_, identity, room);
}

QString Devstack::adminToken(const QString& room) const {
    return mintToken(secret_, QString(), room, true);
}

// Runs server_api.mjs with the server URL, key, secret, call name and JSON arguments, and waits
// asynchronously for up to 60 s. On time-out the process is killed and an {"error"} object is
// returned.
QCoro::Task<Json> Devstack::serverApi(QString call, Json arguments) const {
    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.setWorkingDirectory(QStringLiteral(QUORVA_INTEROP_DIR));
    node.start(
        QStringLiteral(QUORVA_NODE_EXECUTABLE),
        QStringList{QStringLiteral(QUORVA_INTEROP_DIR "/server_api.mjs"),
                    QStringLiteral("http://%1:7880").arg(serverHost), QStringLiteral("devkey"),
                    QString::fromLatin1(secret_), call, QString::fromStdString(arguments.dump())});
    // Generous: Node starts slowly on a loaded machine; only a hang runs into it.
    if (!co_await qCoro(node).waitForFinished(60s)) {
        node.kill();
        node.waitForFinished(5000);
        co_return Json{{"error", "server_api.mjs did not finish"}};
    }
    // Returns the first stdout line starting with "@@ " whose remainder parses as a JSON object.
    // Parsing does not throw, and a value that is not an object is skipped.
    for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
        if (line.startsWith("@@ ")) {
            Json result = Json::parse(line.mid(3).toStdString(), nullptr, false);
            if (result.is_object()) {
                co_return result;
            }
        }
    }
    co_return Json{{"error", "server_api.mjs printed no result"}};
}

// Connects the output handler before starting the process, so no early line is lost. The 50 ms
// tick wakes next() even when the peer is silent.
SdkPeer::SdkPeer(const QString& url, const QString& token, const QStringList& streamTopics) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setWorkingDirectory(QStringLiteral(QUORVA_INTEROP_DIR));
    connect(&process_, &QProcess::readyReadStandardOutput, this, &SdkPeer::readOutput);
    // Waiters look at the clock on every tick, so a time-out is noticed.
    tick_.start(50);
    connect(&tick_, &QTimer::timeout, this, [this] { arrived_.notifyAll(); });
    process_.start(
        QStringLiteral(QUORVA_NODE_EXECUTABLE),
        QStringList{QStringLiteral(QUORVA_INTEROP_DIR "/peer.mjs"), url, token} + streamTopics);
}

SdkPeer::~SdkPeer() {
    // Closing stdin gives the peer end of input. Only if it has not exited within 5 s is it
    // killed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void SdkPeer::send(const Json& command) {
    process_.write(QByteArray::fromStdString(command.dump()) + '\n');
}

// Only complete lines are handled: a partial line stays in buffer_ until its newline arrives.
// Lines without the "@@ " prefix, and prefixed lines that do not parse to an object, are dropped.
void SdkPeer::readOutput() {
    buffer_ += process_.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = buffer_.indexOf('\n')) >= 0) {
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (line.startsWith("@@ ")) {
            Json event = Json::parse(line.mid(3).toStdString(), nullptr, false);
            if (event.is_object()) {
                events_.push_back(std::move(event));
            }
        }
    }
    arrived_.notifyAll();
}

// Scans the queue oldest first and removes the event it returns, so two calls never return the
// same event. An "error" event met before a match is moved into errors_. Because erase invalidates
// the iterator, the scan then stops and resumes after the next wake-up, which comes at the latest
// on the 50 ms tick. Once `timeout` has elapsed the result is null JSON.
QCoro::Task<Json> SdkPeer::next(QString name, std::chrono::milliseconds timeout,
                                std::function<bool(const Json&)> match) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if ((*it)["event"] == name.toStdString() && (!match || match(*it))) {
                Json event = std::move(*it);
                events_.erase(it);
                co_return event;
            }
            if ((*it)["event"] == "error") {
                errors_.append(QString::fromStdString((*it)["message"].dump()));
                events_.erase(it);
                break;
            }
        }
        const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left <= 0ms) {
            co_return Json{};
        }
        co_await arrived_.wait();
    }
}

RoomEvents::RoomEvents() {
    // The tick makes until() check its clock every 50 ms, even when the room is quiet.
    tick_.start(50);
    connect(&tick_, &QTimer::timeout, this, [this] { changed(); });
}

// Each slot records its signal first and then wakes until(), so a predicate always sees the event
// that woke it.
RoomEvents::RoomEvents(Room& room) : RoomEvents() {
    connect(&room, &Room::dataReceived, this,
            [this](const QByteArray& payload, const QString& topic, const QString& sender) {
                data.push_back({payload, topic, sender});
                changed();
            });
    connect(&room, &Room::participantConnected, this, [this](const QString& identity) {
        connected.append(identity);
        changed();
    });
    connect(&room, &Room::participantDisconnected, this, [this](const QString& identity) {
        disconnectedParticipants.append(identity);
        changed();
    });
    connect(&room, &Room::disconnected, this, [this](DisconnectReason reason) {
        roomDisconnects.push_back(reason);
        changed();
    });
    connect(&room, &Room::reconnecting, this, [this] {
        ++reconnecting;
        changed();
    });
    connect(&room, &Room::reconnected, this, [this] {
        ++reconnected;
        changed();
    });
}

// `ready` is checked before any wait, so a condition that already holds returns true at once.
// Otherwise the result is false once `timeout` has passed after a wake-up.
QCoro::Task<bool> RoomEvents::until(std::function<bool()> ready,
                                    std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left <= 0ms) {
            co_return false;
        }
        co_await wakeup_.wait();
    }
    co_return true;
}

// Byte i is (offset + i) * 31 + 7, truncated to 8 bits. For offset 0: i 0 gives 7, i 1 gives 38,
// and i 9 gives 286, which wraps to 30. A slice taken at any offset therefore matches the same
// bytes of one continuous stream.
QByteArray pattern(quint64 offset, qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(((offset + static_cast<quint64>(i)) * 31 + 7) & 0xff);
    }
    return bytes;
}

}  // namespace quorva::livekit::interop
