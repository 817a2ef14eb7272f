// The update check against a real HTTP server on loopback, and the browser opener.
#include "update_check.h"
#include "loopback_http_server.h"
#include "test_support/event_loop.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace quorva {
namespace {

using namespace std::chrono_literals;
using test::closedPort;
using test::LoopbackHttpServer;
using test::run;
using test::Script;
using test::StalledListener;

// Each limit is 400 ms: the "late headers" reply at 900 ms and the stalled body run past them,
// while the 100 ms pause in "slow but in time" stays within.
const UpdateCheckTimeouts quick{400ms, 400ms, 400ms};
// The installed version the cases are written against; any release gives the same results.
const QString installed = QStringLiteral("0.1.2");

// Each case starts a fresh server whose script answers any request. newerVersion never fails, so
// the value must be present and holds either the trimmed version or nothing.
TEST(NewerVersion, ReadsLatestBesideTheApi) {
    struct Case {
        const char* name;
        Script reply;
        std::optional<QString> newer;
    };
    const std::vector<Case> cases = {
        {"newer with newline", Script::reply(200, "0.1.3\n"), "0.1.3"},
        {"surrounded by whitespace", Script::reply(200, " \t0.1.3\r\n "), "0.1.3"},
        {"equal", Script::reply(200, "0.1.2"), std::nullopt},
        {"equal with zero part", Script::reply(200, "0.1.2.0"), std::nullopt},
        {"one more part", Script::reply(200, "0.1.2.1"), "0.1.2.1"},
        {"numbers not text", Script::reply(200, "0.1.10"), "0.1.10"},
        {"major", Script::reply(200, "1.0"), "1.0"},
        {"older", Script::reply(200, "0.1.1"), std::nullopt},
        {"leading zeros kept", Script::reply(200, "00.1.3"), "00.1.3"},
        {"pre-release", Script::reply(200, "0.2.0-beta"), std::nullopt},
        {"letter first", Script::reply(200, "v0.2.0"), std::nullopt},
        {"empty", Script::reply(200, ""), std::nullopt},
        {"double dot", Script::reply(200, "0..3"), std::nullopt},
        {"trailing dot", Script::reply(200, "0.3."), std::nullopt},
        {"non-ascii digits", Script::reply(200, "\xd9\xa3.0"), std::nullopt},
        {"two lines", Script::reply(200, "0.3\n0.4"), std::nullopt},
        {"not utf-8", Script::reply(200, "0.3\xff"), std::nullopt},
        {"not found", Script::reply(404, "0.1.3"), std::nullopt},
        {"other success", Script::reply(201, "0.1.3"), std::nullopt},
        {"redirect", Script::reply(302, "0.1.3", "Location: /elsewhere\r\n"), std::nullopt},
        {"late headers", Script::reply(200, "0.1.3").after(900ms), std::nullopt},
        {"stalled body",
         Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0.1", Script::Then::stall),
         std::nullopt},
        {"slow but in time",
         Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0.1", Script::Then::keepAlive)
             .andThen(100ms, ".3", Script::Then::keepAlive),
         "0.1.3"},
        {"closed", Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0.1"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures the case by reference; the server lives only for this iteration.
        LoopbackHttpServer server([&](const auto&) { return c.reply; });
        const auto outcome = run(newerVersion(QUrl(server.url("/api/")), quick, installed));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, c.newer);
        // Exactly one request: a failure is not retried and a redirect is not followed.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].method, "GET");
        // "/api/" is removed from the path, "/downloads/" appended, and "LATEST" resolved against
        // it.
        EXPECT_EQ(server.requests()[0].target, "/downloads/LATEST");
        EXPECT_FALSE(server.requests()[0].header("authorization"));
    }
}

TEST(NewerVersion, ComparesWithTheGivenCurrentVersion) {
    LoopbackHttpServer server([](const auto&) { return Script::reply(200, "2.0"); });
    EXPECT_EQ(*run(newerVersion(QUrl(server.url("/support/api")), quick, "1.9")).value, "2.0");
    EXPECT_EQ(*run(newerVersion(QUrl(server.url("/support/api")), quick, "2.0")).value,
              std::nullopt);
    // "/support/api" loses its "/api", keeping the "/support" prefix before "/downloads/LATEST".
    EXPECT_EQ(server.requests()[0].target, "/support/downloads/LATEST");
}

// A closed port refuses the connection; the stalled listener accepts and never answers. Both must
// end in no update, well under 2 s given the 400 ms limits.
TEST(NewerVersion, NoServerMeansNoUpdate) {
    StalledListener stalled;
    for (const quint16 port : {closedPort(), stalled.port()}) {
        const auto outcome =
            run(newerVersion(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(port)), quick));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, std::nullopt);
        EXPECT_LT(outcome.elapsed, 2s);
    }
}

// newerVersion deletes its network manager on a later turn, which closes the connection. The
// server's socket is polled up to 50 × 10 ms, and the QPointer turns null if the socket is deleted
// meanwhile.
TEST(NewerVersion, ClosesItsConnectionBeforeCompleting) {
    QPointer<QTcpSocket> connection;
    LoopbackHttpServer server([](const auto&) { return Script::reply(200, "0.1.3"); });
    const auto outcome = run(newerVersion(QUrl(server.url("/api")), quick, installed));
    ASSERT_EQ(*outcome.value, "0.1.3");
    // The server's side of the connection sees the close without further requests.
    const auto sockets = server.findChildren<QTcpSocket*>();
    // One socket means the check used a single connection.
    ASSERT_EQ(sockets.size(), 1);
    connection = sockets.front();
    for (int i = 0; i < 50 && connection && connection->state() == QTcpSocket::ConnectedState;
         ++i) {
        test::spin(10ms);
    }
    EXPECT_TRUE(!connection || connection->state() != QTcpSocket::ConnectedState);
}

// The script writes beside itself ("$0.args"): first the argument count, then each argument on its
// own line.
class OpenInBrowser : public ::testing::Test {
protected:
    // A stand-in opener that records its arguments, one per line, after a short pause.
    QString opener() {
        const QString path = dir_.filePath("opener");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The 0.2 s sleep means the args file exists only if openInBrowser waited for the command
        // to end.
        script.write("#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // An empty list means the opener never ran. SkipEmptyParts drops the empty piece after the
    // final newline.
    QStringList recordedArguments() {
        QFile file(dir_.filePath("opener.args"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir_;
};

TEST_F(OpenInBrowser, PassesTheUrlAsOneArgumentAndWaitsForTheCommand) {
    // "$(id)", ";" and the space would split or run under a shell; with no shell, the count "1"
    // shows that the URL arrived as a single argument, fully encoded.
    const QUrl url(QStringLiteral("https://s.example.com/downloads/latest/macos?a=1&b=$(id);c d"));
    const auto outcome = run(openInBrowser(url, opener()));
    ASSERT_TRUE(outcome.value) << outcome.what();
    EXPECT_EQ(recordedArguments(), (QStringList{"1", url.toString(QUrl::FullyEncoded)}));
}

// Starting a missing program throws "could not run <program>: <reason>", so the message contains
// the path.
TEST_F(OpenInBrowser, AFailureToStartReachesTheCaller) {
    const auto outcome =
        run(openInBrowser(QUrl("https://s.example.com/"), dir_.filePath("no-such-program")));
    EXPECT_FALSE(outcome.value);
    EXPECT_NE(outcome.what().find("no-such-program"), std::string::npos) << outcome.what();
}

}  // namespace
}  // namespace quorva
