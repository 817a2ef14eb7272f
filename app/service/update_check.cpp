#include "update_check.h"

#include "quorva/build_config.h"

#include "http_call.h"
#include "system_opener.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <atomic>
#include <memory>

namespace quorva {
namespace {

// Parts compare as numbers; one that is not a number, or too large for 64 bits, counts as 0.
qint64 versionPart(QStringView part) {
    bool ok = false;
    const qint64 value = part.toLongLong(&ok, 10);
    return ok ? value : 0;
}

bool isVersionNumber(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return pattern.match(text).hasMatch();
}

std::string startFailure(const QString& program, const QString& reason) {
    return QStringLiteral("could not run %1: %2").arg(program, reason).toStdString();
}

// Waits until a started process has either run to its end or failed to start; the latter
// is reported only through errorOccurred, after the state already reads NotRunning. Copies
// are made only before suspension, while no connection exists.
class ProcessEnd {
public:
    explicit ProcessEnd(QProcess& process) : process_(&process) {}
    ~ProcessEnd() { disconnect(); }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        finished_ = QObject::connect(process_, &QProcess::finished, process_,
                                     [this, awaiting] { resume(awaiting); });
        failed_ = QObject::connect(process_, &QProcess::errorOccurred, process_,
                                   [this, awaiting](QProcess::ProcessError error) {
                                       if (error == QProcess::FailedToStart) {
                                           resume(awaiting);
                                       }
                                   });
    }
    void await_resume() const noexcept {}

private:
    void resume(std::coroutine_handle<> awaiting) {
        disconnect();
        awaiting.resume();
    }
    void disconnect() {
        QObject::disconnect(finished_);
        QObject::disconnect(failed_);
    }

    QProcess* process_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection failed_;
};

std::atomic<int> checksRunning{0};

// Counts a check from its start to its completion.
class RunningCheck {
public:
    RunningCheck() { ++checksRunning; }
    ~RunningCheck() { --checksRunning; }
    RunningCheck(const RunningCheck&) = delete;
    RunningCheck& operator=(const RunningCheck&) = delete;
};

}  // namespace

int runningUpdateChecks() {
    return checksRunning.load();
}

QUrl downloadsBase(QUrl apiBase) {
    static const QRegularExpression apiSuffix(QStringLiteral("/api/?$"));
    QString path = apiBase.path();
    const auto match = apiSuffix.match(path);
    if (match.hasMatch()) {
        path.remove(match.capturedStart(), match.capturedLength());
    }
    apiBase.setPath(path + QStringLiteral("/downloads/"));
    return apiBase;
}

QUrl latestDownload(QUrl apiBase) {
    return downloadsBase(std::move(apiBase))
        .resolved(QUrl(QStringLiteral("latest/") + QLatin1String(platformName)));
}

int compareVersions(const QString& version, const QString& current) {
    const QStringList given = version.trimmed().split(QLatin1Char('.'));
    const QStringList own = current.trimmed().split(QLatin1Char('.'));
    const auto positions = std::max(given.size(), own.size());
    for (qsizetype i = 0; i < positions; ++i) {
        const qint64 a = i < given.size() ? versionPart(given[i]) : 0;
        const qint64 b = i < own.size() ? versionPart(own[i]) : 0;
        if (a != b) {
            return a > b ? 1 : -1;
        }
    }
    return 0;
}

QCoro::Task<std::optional<QString>> newerVersion(QUrl apiBase, UpdateCheckTimeouts timeouts,
                                                 QString current) {
    const RunningCheck running;
    auto client = std::make_unique<QNetworkAccessManager>();
    std::optional<QString> newer;
    try {
        const QNetworkRequest request(
            downloadsBase(std::move(apiBase)).resolved(QUrl(QStringLiteral("LATEST"))));
        // A version number is a few bytes; a large reply is not one.
        const detail::HttpLimits limits{timeouts.connect, timeouts.headers, timeouts.body,
                                        64 * 1024};
        // Made before it is awaited: g++ 12 destroys temporaries of a co_await operand twice.
        auto exchange = detail::send(*client, request, "GET", std::nullopt, limits);
        const detail::HttpReply reply = co_await std::move(exchange);
        if (reply.status == 200) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = QString(decoder.decode(reply.body)).trimmed();
            if (!decoder.hasError() && isVersionNumber(text) &&
                compareVersions(text, current) > 0) {
                newer = text;
            }
        }
    } catch (const std::exception&) {
        // No answer means no update is offered; the check is not repeated.
    }
    // Leave the reply's signal emission first: the manager may be deleted only from outside
    // it. Deleting it closes its connections.
    co_await detail::nextTurn();
    client.reset();
    co_return newer;
}

QCoro::Task<> openInBrowser(QUrl url, std::optional<QString> opener) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QString program = opener.value_or(detail::systemOpenerProgram());
    process.start(program, QStringList(url.toString(QUrl::FullyEncoded)), QIODevice::ReadOnly);
    if (process.error() != QProcess::FailedToStart) {
        ProcessEnd end(process);
        co_await end;
    }
    if (process.error() == QProcess::FailedToStart) {
        throw std::runtime_error(startFailure(program, process.errorString()));
    }
}

}  // namespace quorva
