// The check for a newer released version, and opening its download in the browser.
// Thread: the Qt main thread.
#pragma once

#include "quorva/build_config.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quorva {

/// Time limits of the version check; tests pass short ones.
struct UpdateCheckTimeouts {
    std::chrono::milliseconds connect{5'000};
    std::chrono::milliseconds headers{5'000};
    std::chrono::milliseconds body{5'000};
};

/// The downloads area beside the API: the API base with one trailing "/api" or "/api/"
/// removed from its path and "/downloads/" appended. Scheme, host and port are kept.
QUrl downloadsBase(QUrl apiBase = QUrl(QString::fromLatin1(apiBaseUrl)));

/// The download of the latest build: "latest/<platform>" ("latest/macos", "latest/linux") in the
/// downloads area.
QUrl latestDownload(QUrl apiBase = QUrl(QString::fromLatin1(apiBaseUrl)));

/// Compares a version ("1.2.3") with `current`: 1 if higher, -1 if lower, 0 if equal.
/// A part that is not a decimal number within 64 bits counts as 0; missing parts count as 0.
int compareVersions(const QString& version,
                    const QString& current = QString::fromLatin1(currentVersion));

/// Fetches "LATEST" from the downloads area over a connection of its own and yields the
/// version it names when that is newer than `current`, as the server wrote it (trimmed);
/// nothing otherwise. Never fails; the connection is closed before it completes.
QCoro::Task<std::optional<QString>> newerVersion(
    QUrl apiBase = QUrl(QString::fromLatin1(apiBaseUrl)), UpdateCheckTimeouts timeouts = {},
    QString current = QString::fromLatin1(currentVersion));

/// How many update checks have started and not yet completed. The application does not wait
/// for them at exit (a check cut off there does no harm); a process that must end with
/// nothing in flight, such as a run under a leak checker, waits for none to be left.
int runningUpdateChecks();

/// Opens `url` with the system's opener ("open" on macOS, "xdg-open" on Linux), without a
/// shell and with the URL as its one argument, and completes when that command has ended;
/// its exit status and output are ignored. `opener` replaces the system's program (tests).
/// Throws std::runtime_error when the command cannot be started.
QCoro::Task<> openInBrowser(QUrl url, std::optional<QString> opener = std::nullopt);

}  // namespace quorva
