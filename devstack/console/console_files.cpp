/*
 * Serves the console's three files from Qt resources under /console/ and sends "/" and "/console"
 * there with a 301. Each route's answer is wrapped by getOnly, which refuses methods other than
 * GET and HEAD before the answer runs. For a path under /console/, serve turns it into a file name
 * and looks that name up in the fixed table. Only names in the table are read from resources, so
 * any other path under /console/ gets 404 without touching the resource system.
 */
#include "console/console_files.h"

#include <QFile>

#include <array>

namespace quorva::devstack {

namespace {

struct ConsoleFile {
    const char* name;
    const char* contentType;
};

// Names are compared whole, so a path such as "/console/sub/index.html" becomes "sub/index.html",
// matches nothing and gets 404.
constexpr std::array<ConsoleFile, 3> files = {{
    {"index.html", "text/html; charset=utf-8"},
    {"console.js", "text/javascript; charset=utf-8"},
    {"console.css", "text/css; charset=utf-8"},
}};

HttpResponse redirectToConsole() {
    return HttpResponse::text(301, "see /console/\n").withHeader("Location", "/console/");
}

HttpResponse serve(const QString& path) {
    // "/console/" itself maps to index.html; any other path loses its "/console/" prefix, e.g.
    // "/console/console.js" becomes "console.js".
    const QString name = path == u"/console/" ? QStringLiteral("index.html")
                                              : path.mid(QStringLiteral("/console/").size());
    for (const ConsoleFile& file : files) {
        if (name != QLatin1String(file.name)) {
            continue;
        }
        QFile resource(QStringLiteral(":/console/") + name);
        if (!resource.open(QIODevice::ReadOnly)) {
            // A name that is listed but whose resource cannot be opened gets 500, not 404.
            return HttpResponse::text(500, "console missing from this build\n");
        }
        HttpResponse response;
        response.contentType = file.contentType;
        response.body = resource.readAll();
        response.withHeader("Cache-Control", "no-cache");
        response.withHeader("X-Content-Type-Options", "nosniff");
        response.withHeader("Content-Security-Policy",
                            "default-src 'self'; connect-src 'self' ws: wss:; "
                            "media-src 'self' blob:; img-src 'self' blob: data:; "
                            "frame-ancestors 'none'");
        return response;
    }
    return HttpResponse::text(404, "not found\n");
}

HttpServer::Handler getOnly(std::function<HttpResponse(const HttpRequest&)> answer) {
    return [answer = std::move(answer)](const HttpRequest& request) -> HttpServer::RouteResult {
        if (request.method != "GET" && request.method != "HEAD") {
            return HttpResponse::text(405, "method not allowed\n").withHeader("Allow", "GET");
        }
        HttpResponse response = answer(request);
        // HEAD runs the same answer as GET, so status and headers match, and only then is the body
        // dropped.
        if (request.method == "HEAD") {
            response.body.clear();
        }
        return response;
    };
}

}  // namespace

void ConsoleFiles::addRoutes(HttpServer& server) {
    server.addRoute(QStringLiteral("/"), HttpServer::Match::exact,
                    getOnly([](const HttpRequest&) { return redirectToConsole(); }));
    server.addRoute(QStringLiteral("/console"), HttpServer::Match::exact,
                    getOnly([](const HttpRequest&) { return redirectToConsole(); }));
    // A prefix match, so every path under /console/ reaches serve, including unknown ones, which
    // it answers with 404.
    server.addRoute(QStringLiteral("/console/"), HttpServer::Match::prefix,
                    getOnly([](const HttpRequest& request) { return serve(request.path); }));
}

}  // namespace quorva::devstack
