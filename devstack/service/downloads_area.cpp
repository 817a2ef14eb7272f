/*
 * Serves the update endpoints under /downloads/. addRoutes registers three fixed routes, each
 * wrapped by getOnly. Every request reads the builds folder again, so a new LATEST file or build
 * counts from the next request on, without a restart. build() calls latestVersion() for both the
 * download name and the 404 text, so within one request both name the same version.
 */
#include "service/downloads_area.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace quorva::devstack {

namespace {

bool isVersionNumber(const QByteArray& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return pattern.match(QString::fromLatin1(text)).hasMatch();
}

// Any method other than GET or HEAD gets 405. HEAD runs the same answer, then drops both the
// in-memory body and the file device, so the status and headers built by answer are kept while no
// body is sent.
HttpServer::Handler getOnly(std::function<HttpResponse()> answer) {
    return [answer = std::move(answer)](const HttpRequest& request) -> HttpServer::RouteResult {
        if (request.method != "GET" && request.method != "HEAD") {
            return HttpResponse::text(405, "method not allowed\n").withHeader("Allow", "GET");
        }
        HttpResponse response = answer();
        if (request.method == "HEAD") {
            response.body.clear();
            response.bodyDevice.reset();
        }
        return response;
    };
}

}  // namespace

DownloadsArea::DownloadsArea(QString latestVersion, QString buildsDir)
    : latestVersion_(std::move(latestVersion)), buildsDir_(std::move(buildsDir)) {}

void DownloadsArea::addRoutes(HttpServer& server) {
    server.addRoute(QStringLiteral("/downloads/LATEST"), HttpServer::Match::exact,
                    getOnly([this] { return HttpResponse::text(200, latestVersion() + '\n'); }));
    // Each platform is a string literal with static storage, so capturing the pointer in the
    // lambda keeps it valid for as long as the route exists.
    for (const char* platform : {"macos", "linux"}) {
        server.addRoute(QStringLiteral("/downloads/latest/") + QLatin1String(platform),
                        HttpServer::Match::exact,
                        getOnly([this, platform] { return build(QLatin1String(platform)); }));
    }
}

// A file the publisher put beside the builds wins over the version given at start, so
// publishing a new build while the stack runs is seen by the next update check.
QByteArray DownloadsArea::latestVersion() const {
    if (!buildsDir_.isEmpty()) {
        QFile file(QDir(buildsDir_).filePath(QStringLiteral("LATEST")));
        if (file.open(QIODevice::ReadOnly)) {
            // Reads at most 64 bytes and trims surrounding whitespace, so a trailing newline in
            // the file does not stop the match.
            const QByteArray named = file.read(64).trimmed();
            if (isVersionNumber(named)) {
                return named;
            }
        }
    }
    return latestVersion_.toUtf8();
}

HttpResponse DownloadsArea::build(const QString& platform) const {
    const QString path = buildsDir_.isEmpty() ? QString() : QDir(buildsDir_).filePath(platform);
    auto file = std::make_shared<QFile>(path);
    const QByteArray version = latestVersion();
    // When buildsDir_ is empty, the path is empty and this test stops before the file is used. The
    // 404 still names the version, e.g. "No linux build of quorva Support 0.1.2 has been
    // published…".
    if (buildsDir_.isEmpty() || !file->exists() || !file->open(QIODevice::ReadOnly)) {
        return HttpResponse::text(404, "No " + platform.toUtf8() + " build of quorva Support " +
                                           version +
                                           " has been published to this development stack.\n");
    }
    HttpResponse response;
    response.contentType = "application/octet-stream";
    // The default name, e.g. "quorva-support-0.1.2-linux" for version 0.1.2 on linux. It ends in
    // the platform name, so it never ends in ".deb".
    QByteArray name = "quorva-support-" + version + "-" + platform.toUtf8();
    const QFileInfo link(path);
    if (link.isSymLink()) {
        // Only the target's name is used; it is sent quoted, so quotes and controls are out.
        const QString target = QFileInfo(link.symLinkTarget()).fileName();
        static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._+~-]+$"));
        if (plainName.match(target).hasMatch()) {
            name = target.toLatin1();
        }
    }
    // The type follows the final name, so only a symlink target whose name ends in ".deb" switches
    // it from octet-stream.
    if (name.endsWith(".deb")) {
        response.contentType = "application/vnd.debian.binary-package";
    }
    // Read from disk as the receiver takes it.
    response.bodyDeviceSize = file->size();
    // The size was taken on the line before because file is empty after this move. The response
    // now shares ownership of the open QFile.
    response.bodyDevice = std::move(file);
    response.withHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return response;
}

}  // namespace quorva::devstack
