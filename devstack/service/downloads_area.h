// The downloads area the desktop client checks for updates and fetches new builds from.
#pragma once

#include "http/http_server.h"

#include <QString>

namespace quorva::devstack {

/// The downloads area under /downloads/: "LATEST" holds the latest version number, and
/// "latest/macos" and "latest/linux" serve the builds placed in a folder as files named
/// "macos" and "linux". Only these fixed names are served; request paths never become
/// file paths. A file "LATEST" in the folder names the version instead of the one given,
/// and a build that is a symbolic link is offered under its target's file name (with the
/// Debian package type for a ".deb"), as the packaging script publishes them.
/// Thread: Qt thread only.
class DownloadsArea {
public:
    /// `buildsDir` may be empty or missing; the links then answer 404 with a short text.
    DownloadsArea(QString latestVersion, QString buildsDir);

    void addRoutes(HttpServer& server);

private:
    HttpResponse build(const QString& platform) const;
    QByteArray latestVersion() const;

    QString latestVersion_;
    QString buildsDir_;
};

}  // namespace quorva::devstack
