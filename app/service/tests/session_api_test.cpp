// SessionApi against a real HTTP server on loopback.
#include "session_api.h"
#include "loopback_http_server.h"
#include "quorva/build_config.h"
#include "test_support/event_loop.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

namespace quorva {
namespace {

using namespace std::chrono_literals;
using test::closedPort;
using test::LoopbackHttpServer;
using test::run;
using test::Script;
using test::StalledListener;

// The sessionId contains a slash, so the wire test shows create returns it unchanged. create
// requires expiresAt (see the cases below), though CreatedSession has no field for it.
const QByteArray createdReply =
    R"({"sessionId":"s-1/x","code":"123456","livekitUrl":"wss://lk.example.com",)"
    R"("token":"tok.en","expiresAt":"2026-12-16T10:00:00Z"})";

// This session is built directly, so event and end tests do not depend on create. Its id gives
// paths such as /api/sessions/s-1/events, and its token gives "Bearer tok.en".
const CreatedSession session{"s-1", "123456", "wss://lk.example.com", "tok.en"};

// Connect and header limits of 0.5 s; the body limit keeps its 10 s default.
SessionApiTimeouts quick() {
    return {500ms, 500ms};
}

TEST(SessionApiBase, RefusesPlainHttpToAnotherHost) {
    for (const char* url :
         {"http://example.com/api", "ftp://127.0.0.1/api", "127.0.0.1/api", "http://127.0.0.2/api",
          "http:///api", "http://127.0.0.1@evil.example/api",
          "http://127.0.0.1.evil.example/api"}) {
        EXPECT_THROW(SessionApi{url}, std::invalid_argument) << url;
    }
    for (const char* url : {"https://support.example.com/api", "http://127.0.0.1:7880/api",
                            "http://localhost:7880/api", "http://[::1]:7880/api"}) {
        EXPECT_NO_THROW(SessionApi{url}) << url;
    }
}

// Makes one call of each kind against a single server and then checks, in order, what went over
// the wire.
TEST(SessionApiWire, RequestsCarryTheirPathsHeadersAndBodies) {
    // Only the create path, which ends in /sessions, gets the session body; events and end get an
    // empty JSON object.
    LoopbackHttpServer server([](const auto& request) {
        return Script::reply(200, request.target.endsWith("/sessions") ? createdReply : "{}");
    });
    // Extra slashes at the end of the base are dropped.
    SessionApi api(server.url("/api//"), quick());

    const auto created = run(api.create());
    ASSERT_TRUE(created.value) << created.what();
    EXPECT_EQ(created.value->sessionId, "s-1/x");
    EXPECT_EQ(created.value->code, "123456");
    EXPECT_EQ(created.value->livekitUrl, "wss://lk.example.com");
    EXPECT_EQ(created.value->token, "tok.en");

    run(api.event(session, "clipboard_read"));
    // The non-ASCII letter and quotes in name test JSON escaping, and a size above 32 bits must go
    // out as a plain integer.
    run(api.event(
        session, "file_to_device",
        {.scope = "device", .reason = "because", .name = "Ä \"b\".txt", .size = 12'345'678'901}));
    run(api.event(session, "control_revoked", {.scope = "app", .reason = "revoked_by_user"}));
    run(api.end(session));

    struct Expected {
        QByteArray target;
        std::optional<QByteArray> authorization;
        std::optional<QByteArray> contentType;
        QByteArray body;
    };
    const std::optional<QByteArray> json = "application/json; charset=utf-8";
    // create sends no Authorization header. Event bodies have type first, then only the fields
    // that were set, in a fixed order. end sends neither a body nor a Content-Type.
    const Expected expected[] = {
        {"/api/sessions", std::nullopt, json,
         QByteArray(R"({"platform":")") + platformName + R"(","appVersion":")" + appVersion +
             R"("})"},
        {"/api/sessions/s-1/events", "Bearer tok.en", json, R"({"type":"clipboard_read"})"},
        {"/api/sessions/s-1/events", "Bearer tok.en", json,
         R"({"type":"file_to_device","scope":"device","reason":"because",)"
         R"("name":"Ä \"b\".txt","size":12345678901})"},
        {"/api/sessions/s-1/events", "Bearer tok.en", json,
         R"({"type":"control_revoked","scope":"app","reason":"revoked_by_user"})"},
        {"/api/sessions/s-1/end", "Bearer tok.en", std::nullopt, ""},
    };
    // Exactly five requests: no call was retried or doubled.
    ASSERT_EQ(server.requests().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& request = server.requests()[i];
        SCOPED_TRACE(request.target.toStdString());
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, expected[i].target);
        EXPECT_EQ(request.header("authorization"), expected[i].authorization);
        EXPECT_EQ(request.header("content-type"), expected[i].contentType);
        EXPECT_EQ(request.body, expected[i].body);
        // A missing Content-Length counts as 0, which must match an empty body.
        EXPECT_EQ(request.header("content-length").value_or("0").toInt(), request.body.size());
    }
}

// What create makes of a reply: the session, or the text of the failure.
TEST(SessionApiCreate, JudgesEveryReply) {
    // apiError set means a SessionApiError with exactly that text, and failure set means another
    // runtime_error whose what() contains that text. With neither set, create must succeed.
    struct Case {
        const char* name;
        Script reply;
        std::optional<QString> apiError;     // SessionApiError's text
        std::optional<std::string> failure;  // part of another failure's text
    };
    // A valid 200 reply in which only livekitUrl and expiresAt vary.
    const auto with = [](const char* livekitUrl, const char* expiresAt) {
        return Script::reply(200, R"({"sessionId":"a","code":"b","livekitUrl":")" +
                                      QByteArray(livekitUrl) + R"(","token":"d","expiresAt":")" +
                                      QByteArray(expiresAt) + R"("})");
    };
    const auto withExpiry = [&](const char* expiresAt) {
        return with("wss://lk.example.com", expiresAt);
    };
    // The room token goes to the LiveKit URL: in the clear only to this machine.
    const auto withLiveKit = [&](const char* livekitUrl) {
        return with(livekitUrl, "2026-12-16T10:00:00Z");
    };
    // Statuses 200 to 299 succeed. Statuses of 300 or more, redirects among them, become
    // SessionApiError. A 204 passes the status check, but its empty body is not an object. Objects
    // nested 16 deep are read and 17 are refused. The long error body gives "Down " plus 194 x
    // plus "…", which is 200 characters. The empty failure text for a mid-body close matches any
    // message.
    const std::vector<Case> cases = {
        {"valid", Script::reply(201, createdReply), {}, {}},
        {"299 succeeds", Script::reply(299, createdReply), {}, {}},
        {"expiry with offset and micros", withExpiry("2026-12-16T10:00:00.123456+01:00"), {}, {}},
        {"300 fails", Script::reply(300, createdReply), "HTTP 300: " + QString(createdReply), {}},
        {"redirect not followed",
         Script::reply(302, "", "Location: /api/sessions\r\n"),
         "HTTP 302",
         {}},
        {"update required",
         Script::reply(426, R"({"error":"update_required"})"),
         R"(HTTP 426: {"error":"update_required"})",
         {}},
        {"401 keeps its body", Script::reply(401, "who are you"), "HTTP 401: who are you", {}},
        {"404", Script::reply(404, "nope"), "HTTP 404: nope", {}},
        {"500 empty", Script::reply(500), "HTTP 500", {}},
        {"503 busy", Script::reply(503, "busy"), "HTTP 503: busy", {}},
        {"204 empty", Script::reply(204), {}, "not a JSON object"},
        {"null", Script::reply(200, "null"), {}, "not a JSON object"},
        {"array", Script::reply(200, "[1,2]"), {}, "not a JSON object"},
        {"string", Script::reply(200, R"("x")"), {}, "not a JSON object"},
        {"not json", Script::reply(200, "hello"), {}, "not JSON"},
        {"not utf-8", Script::reply(200, "{\"a\":\"\xff\"}"), {}, "not UTF-8"},
        {"not utf-8 error body", Script::reply(500, "\xc3\x28"), {}, "not UTF-8"},
        {"no token",
         Script::reply(
             200,
             R"({"sessionId":"a","code":"b","livekitUrl":"c","expiresAt":"2026-12-16T10:00:00Z"})"),
         {},
         "\"token\""},
        {"numeric code",
         Script::reply(
             200,
             R"({"sessionId":"a","code":1,"livekitUrl":"c","token":"d","expiresAt":"2026-12-16T10:00:00Z"})"),
         {},
         "\"code\""},
        {"null session id",
         Script::reply(
             200,
             R"({"sessionId":null,"code":"b","livekitUrl":"c","token":"d","expiresAt":"2026-12-16T10:00:00Z"})"),
         {},
         "\"sessionId\""},
        {"no expiry",
         Script::reply(200, R"({"sessionId":"a","code":"b","livekitUrl":"c","token":"d"})"),
         {},
         "\"expiresAt\""},
        {"expiry not a date", withExpiry("not-a-date"), {}, "\"expiresAt\""},
        {"expiry out of range", withExpiry("2026-13-45T10:00:00Z"), {}, "\"expiresAt\""},
        {"ws on loopback", withLiveKit("ws://127.0.0.1:7880"), {}, {}},
        {"https livekit", withLiveKit("https://lk.example.com/base"), {}, {}},
        {"ws off loopback", withLiveKit("ws://lk.example.com"), {}, "\"livekitUrl\" must be wss"},
        {"http off loopback", withLiveKit("http://10.0.0.5:7880"), {}, "\"livekitUrl\""},
        {"not a url", withLiveKit("c"), {}, "\"livekitUrl\""},
        {"closed mid-body",
         Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"sess"),
         {},
         ""},
        {"long error body, one short line",
         Script::reply(503, "Down\r\n" + QByteArray(5000, 'x')),
         "HTTP 503: Down " + QString(194, 'x') + "…",
         {}},
        {"error body over the size limit",
         Script::reply(500, QByteArray(70'000, 'x')),
         {},
         "larger than 64 KiB"},
        {"nested too deep",
         Script::reply(200, QByteArray(17, '[') + QByteArray(17, ']')),
         {},
         "not JSON"},
        {"nested very deep",
         Script::reply(200, QByteArray(30'000, '[') + QByteArray(30'000, ']')),
         {},
         "not JSON"},
        {"nested 16 deep is read",
         Script::reply(200, QByteArray(createdReply)
                                .replace("\"token\"", "\"x\":" + QByteArray(15, '[') +
                                                          QByteArray(15, ']') + ",\"token\"")),
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and client for each case, so each case sees exactly one request and no
        // state left over.
        LoopbackHttpServer server([&](const auto&) { return c.reply; });
        SessionApi api(server.url("/api"), quick());
        const auto outcome = run(api.create());
        // One request even for failures and redirects, so create never retries or follows a
        // Location.
        EXPECT_EQ(server.requests().size(), 1u);
        if (!c.apiError && !c.failure) {
            EXPECT_TRUE(outcome.value) << outcome.what();
            continue;
        }
        // runtime_error is caught second because SessionApiError derives from it. An HTTP error
        // where another failure was expected fails against the placeholder text.
        ASSERT_TRUE(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const SessionApiError& error) {
            EXPECT_EQ(error.toString(), c.apiError.value_or("(not an HTTP error)"));
        } catch (const std::runtime_error& error) {
            ASSERT_TRUE(c.failure) << error.what();
            EXPECT_NE(std::string(error.what()).find(*c.failure), std::string::npos)
                << error.what();
        }
    }
}

// The stalled listener never completes the handshake, so only the 200 ms connect limit can end the
// call; 2 s is far below the 10 s header limit.
TEST(SessionApiTimeouts, ConnectingIsLimited) {
    StalledListener listener;
    SessionApi api(QStringLiteral("http://127.0.0.1:%1/api").arg(listener.port()),
                   {200ms, 10'000ms});
    const auto outcome = run(api.create());
    EXPECT_NE(outcome.what().find("could not connect"), std::string::npos) << outcome.what();
    EXPECT_LT(outcome.elapsed, 2s);
}

// The server reads the request but never answers; the failure must come no sooner than the 200 ms
// header limit.
TEST(SessionApiTimeouts, WaitingForHeadersIsLimited) {
    LoopbackHttpServer server([](const auto&) { return Script::silence(); });
    SessionApi api(server.url("/api"), {10'000ms, 200ms});
    const auto outcome = run(api.create());
    EXPECT_NE(outcome.what().find("did not answer"), std::string::npos) << outcome.what();
    EXPECT_GE(outcome.elapsed, 200ms);
    EXPECT_LT(outcome.elapsed, 2s);
}

// A complete reply sent 800 ms later still arrives, but it is past the 200 ms header limit.
TEST(SessionApiTimeouts, LateHeadersAreTooLate) {
    LoopbackHttpServer server(
        [](const auto&) { return Script::reply(200, createdReply).after(800ms); });
    SessionApi api(server.url("/api"), {10'000ms, 200ms});
    EXPECT_NE(run(api.create()).what().find("did not answer"), std::string::npos);
}

// Headers come at once, then the body in two parts 400 ms apart. That is 800 ms in all, beyond the
// 300 ms header limit but within the 10 s default body limit, so the header clock must stop when
// the headers arrive.
TEST(SessionApiTimeouts, TheBodyMayTakeLongerThanTheHeaderWait) {
    const QByteArray head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(createdReply.size()) +
        "\r\n\r\n";
    LoopbackHttpServer server([&](const auto&) {
        return Script::raw(head, Script::Then::keepAlive)
            .andThen(400ms, createdReply.left(10), Script::Then::keepAlive)
            .andThen(400ms, createdReply.mid(10), Script::Then::keepAlive);
    });
    SessionApi api(server.url("/api"), {10'000ms, 300ms});
    const auto outcome = run(api.create());
    ASSERT_TRUE(outcome.value) << outcome.what();
    EXPECT_EQ(outcome.value->token, "tok.en");
}

TEST(SessionApiTimeouts, ATricklingBodyIsLimited) {
    // The server sends the rest of the body a byte at a time, long after the limit; each
    // byte keeps the connection busy, so only the body's own limit can end the wait.
    Script trickle = Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n{\"sessionId\":",
                                 Script::Then::keepAlive);
    // 1990 spaces at 25 ms take about 50 s, more than the 45 s run limit, so a pass shows that the
    // 300 ms body limit ended the call.
    for (int i = 0; i < 1990; ++i) {
        trickle = std::move(trickle).andThen(25ms, " ", Script::Then::keepAlive);
    }
    LoopbackHttpServer server([&](const auto&) { return trickle; });
    SessionApi api(server.url("/api"), {10'000ms, 10'000ms, 300ms});
    const auto outcome = run(api.create(), 45s);
    EXPECT_NE(outcome.what().find("did not arrive within 0.3 s"), std::string::npos)
        << outcome.what();
}

// The size limit holds for the body as it arrives, whatever the reply declares.
TEST(SessionApiReplySize, BodiesOverTheLimitFailAsTheyArrive) {
    // A valid reply padded with spaces to `size` bytes.
    const auto padded = [](qsizetype size) {
        // Spaces after the JSON keep it valid, so only the size decides; padded(maxReplyBytes) is
        // 65536 bytes.
        return createdReply + QByteArray(size - createdReply.size(), ' ');
    };
    // Frames the body as one chunk whose size is written in hex, with no closing zero chunk; a
    // case adds that chunk when its body should end.
    const auto chunked = [](const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    };
    // 1 MiB of spaces after a valid reply, compressed to about a kilobyte.
    const QByteArray deflated = qCompress(padded(1 << 20), 9).mid(4);
    struct Case {
        const char* name;
        Script reply;
        bool fits;
    };
    const Case cases[] = {
        {"64 KiB exactly", Script::reply(200, padded(maxReplyBytes)), true},
        {"a byte more", Script::reply(200, padded(maxReplyBytes + 1)), false},
        {"declared larger, never sent",
         Script::raw("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{", Script::Then::stall),
         false},
        {"chunked, fits", Script::raw(chunked(padded(60'000)) + "0\r\n\r\n"), true},
        {"chunked, larger and never ending",
         Script::raw(chunked(padded(70'000)), Script::Then::stall), false},
        {"compressed small, large once inflated",
         Script::reply(200, deflated, "Content-Encoding: deflate\r\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const auto&) { return c.reply; });
        // The body's time limit is far away: only the size can end the stalled ones.
        SessionApi api(server.url("/api"), {10'000ms, 10'000ms, 60'000ms});
        const auto outcome = run(api.create(), 45s);
        if (c.fits) {
            EXPECT_TRUE(outcome.value) << outcome.what();
        } else {
            EXPECT_NE(outcome.what().find("larger than 64 KiB"), std::string::npos)
                << outcome.what();
        }
    }
}

TEST(SessionApiNeverFails, EventAndEndSwallowEveryFailure) {
    StalledListener stalled;
    LoopbackHttpServer silent([](const auto&) { return Script::silence(); });
    LoopbackHttpServer refusing([](const auto&) { return Script::reply(503, "busy"); });
    LoopbackHttpServer garbage([](const auto&) { return Script::raw("nonsense\r\n\r\n"); });
    // Nothing listening, a connect that never completes, no answer, an HTTP error, and a reply
    // that is not HTTP: event and end must complete normally against each.
    const QString bases[] = {
        QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort()),
        QStringLiteral("http://127.0.0.1:%1/api").arg(stalled.port()),
        silent.url("/api"),
        refusing.url("/api"),
        garbage.url("/api"),
    };
    for (const auto& base : bases) {
        SCOPED_TRACE(base.toStdString());
        // 200 ms connect and header limits keep the stalled and silent cases short.
        SessionApi api(base, {200ms, 200ms});
        const auto event = run(api.event(session, "mic_on", {.reason = "agent"}));
        EXPECT_TRUE(event.value) << event.what();
        const auto end = run(api.end(session));
        EXPECT_TRUE(end.value) << end.what();
    }
    // A reply without a body is fine for both.
    LoopbackHttpServer empty([](const auto&) { return Script::reply(204); });
    SessionApi api(empty.url("/api"), quick());
    EXPECT_TRUE(run(api.event(session, "mic_off")).value);
    EXPECT_TRUE(run(api.end(session)).value);
    // Both calls reached the server, so the successes above are not from skipping the request.
    EXPECT_EQ(empty.requests().size(), 2u);
}

// A TLS server on loopback whose self-made certificate no authority vouches for.
class UntrustedTlsServer {
public:
    UntrustedTlsServer() {
        const QString key = dir_.filePath("key.pem");
        const QString cert = dir_.filePath("cert.pem");
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) {
            throw std::runtime_error("openssl could not make a certificate");
        }
        QFile keyFile(key);
        QFile certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("certificate files missing");
        }
        certificate_ = QSslCertificate(certFile.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate_);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        server_.setSslConfiguration(config);
        if (!server_.listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("cannot listen on loopback");
        }
        // Everything a connection sends after the handshake is appended to received_, so the test
        // can tell whether any client got through.
        QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { received_ += socket->readAll(); });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    const QSslCertificate& certificate() const { return certificate_; }
    const QByteArray& received() const { return received_; }

private:
    QTemporaryDir dir_;
    QSslServer server_;
    QSslCertificate certificate_;
    QByteArray received_;
};

// A trusting client first proves the server works, so a later failure can only come from the
// session API refusing the certificate.
TEST(SessionApiTls, CertificatesAreVerified) {
    UntrustedTlsServer server;
    // The server itself works for a client that trusts its certificate...
    QSslSocket trusting;
    auto config = trusting.sslConfiguration();
    config.setCaCertificates({server.certificate()});
    trusting.setSslConfiguration(config);
    trusting.connectToHostEncrypted("127.0.0.1", server.port());
    // Server and client share this thread, so the handshake runs on the event loop.
    for (int i = 0; i < 500 && !trusting.isEncrypted(); ++i) {
        test::spin(10ms);
    }
    ASSERT_TRUE(trusting.isEncrypted()) << trusting.errorString().toStdString();
    trusting.write("hello");
    for (int i = 0; i < 100 && server.received().isEmpty(); ++i) {
        test::spin(10ms);
    }
    ASSERT_EQ(server.received(), "hello");

    // ...but the session API, which trusts only the system's authorities, sends it nothing.
    SessionApi api(QStringLiteral("https://127.0.0.1:%1/api").arg(server.port()), quick());
    // Must fail as a plain runtime_error; a SessionApiError would mean a reply came back over the
    // untrusted connection.
    const auto outcome = run(api.create());
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(std::rethrow_exception(outcome.error), std::runtime_error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const SessionApiError&) {
        ADD_FAILURE() << "the request reached the server";
    } catch (const std::runtime_error&) {
    }
    // The short spin lets late bytes arrive; received still being only "hello" shows the session
    // API sent nothing.
    test::spin(50ms);
    EXPECT_EQ(server.received(), "hello");
}

TEST(SessionApiLifetime, CallsInFlightOutliveTheClient) {
    // The 200 ms delay keeps both calls pending while the client is destroyed.
    LoopbackHttpServer server([](const auto&) { return Script::reply(200, "{}").after(200ms); });
    auto api = std::make_unique<SessionApi>(server.url("/api"), quick());
    auto first = api->event(session, "mic_on");
    auto second = api->end(session);
    // Destroys the client while both calls are in flight; each must still complete and reach the
    // server.
    api.reset();
    EXPECT_TRUE(run(std::move(first)).value);
    EXPECT_TRUE(run(std::move(second)).value);
    QList<QByteArray> targets;
    for (const auto& request : server.requests()) {
        targets.append(request.target);
    }
    // The two calls run at once, so their arrival order is not fixed; sorting makes the check
    // independent of order.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (QList<QByteArray>{"/api/sessions/s-1/end", "/api/sessions/s-1/events"}));
}

}  // namespace
}  // namespace quorva
