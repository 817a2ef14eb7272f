#include "downloads_area.h"

#include <QDir>
#include <QFile>

namespace quorva::devstack {

namespace {

/// Builds larger than this are not read into memory by the development stack.
constexpr qint64 kMaxBuildBytes = 512LL * 1024 * 1024;

HttpServer::Handler getOnly(std::function<HttpResponse()> answer) {
    return [answer = std::move(answer)](const HttpRequest& request) -> HttpServer::RouteResult {
        if (request.method != "GET" && request.method != "HEAD") {
            return HttpResponse::text(405, "method not allowed\n").withHeader("Allow", "GET");
        }
        HttpResponse response = answer();
        if (request.method == "HEAD") {
            response.body.clear();
        }
        return response;
    };
}

}  // namespace

DownloadsArea::DownloadsArea(QString latestVersion, QString buildsDir)
    : latestVersion_(std::move(latestVersion)), buildsDir_(std::move(buildsDir)) {}

void DownloadsArea::addRoutes(HttpServer& server) {
    server.addRoute(QStringLiteral("/downloads/LATEST"), HttpServer::Match::Exact, getOnly([this] {
                        return HttpResponse::text(200, latestVersion_.toUtf8() + '\n');
                    }));
    for (const char* platform : {"macos", "linux"}) {
        server.addRoute(QStringLiteral("/downloads/latest/") + QLatin1String(platform),
                        HttpServer::Match::Exact,
                        getOnly([this, platform] { return build(QLatin1String(platform)); }));
    }
}

HttpResponse DownloadsArea::build(const QString& platform) const {
    QFile file(buildsDir_.isEmpty() ? QString() : QDir(buildsDir_).filePath(platform));
    if (buildsDir_.isEmpty() || !file.exists() || file.size() > kMaxBuildBytes ||
        !file.open(QIODevice::ReadOnly)) {
        return HttpResponse::text(404, "No " + platform.toUtf8() + " build of quorva Support " +
                                           latestVersion_.toUtf8() +
                                           " has been published to this development stack.\n");
    }
    HttpResponse response;
    response.contentType = "application/octet-stream";
    response.body = file.readAll();
    response.withHeader("Content-Disposition", "attachment; filename=\"quorva-support-" +
                                                   latestVersion_.toUtf8() + "-" +
                                                   platform.toUtf8() + "\"");
    return response;
}

}  // namespace quorva::devstack
