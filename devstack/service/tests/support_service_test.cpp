// The support service's API and downloads area, spoken to over real TCP on loopback.
#include "service/support_service.h"
#include "rtc/access_token.h"
#include "rtc/rtc_service.h"
#include "service/downloads_area.h"
#include "service/session_code.h"
#include "tests/fakes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorva::devstack {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Qt sockets and processEvents need a QCoreApplication, and one process may have only one. The
// function-local statics build it on the first call, and keep argc and argv alive for as long as
// the application, which Qt requires.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "devstack_service_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// An HTTP reply split by send: status is taken from the status line, head holds everything before
// the first blank line, and body holds the rest.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    // Parsing runs with exceptions turned off, so a body that is not JSON gives a discarded value
    // instead of throwing from parse.
    Json json() const { return Json::parse(body.begin(), body.end(), nullptr, false); }
};

// Shared by the service, which signs with them, by verified(), and by the signalling services the
// room tests add, so a token signed in one place verifies in all of them.
const ApiCredentials testCredentials{QStringLiteral("devkey"),
                                     QByteArray("test-secret-0123456789")};
// The fixed start of the fake clock: 1,800,000,000 seconds after the epoch. The expiry test
// expects this plus 600 seconds, the default ten-minute code lifetime.
const auto startTime = std::chrono::system_clock::time_point(1'800'000'000s);

// Each test gets a fresh temporary folder, store, loopback server on a free port, service and
// downloads area. Time moves only when a test adds to `now`.
class SupportServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(dir.isValid());
        // Publishes a file named linux under builds, which the downloads tests expect to be served
        // for /downloads/latest/linux.
        QDir(dir.path()).mkdir(QStringLiteral("builds"));
        QFile build(dir.filePath(QStringLiteral("builds/linux")));
        ASSERT_TRUE(build.open(QIODevice::WriteOnly));
        build.write("linux build bytes");
        build.close();

        // The database goes in a data subfolder that does not exist yet.
        // TheDatabaseFileIsReadableByItsOwnerOnly checks the permissions on this same path.
        store = std::make_unique<SessionStore>(dir.filePath(QStringLiteral("data/sessions.db")));
        // Port 0 lets the system choose a free port. livekitUrl is built from that port so the
        // create test can compare it with the reply.
        ASSERT_TRUE(http.listen(QHostAddress::LocalHost, 0));
        SupportServiceSettings settings;
        settings.credentials = testCredentials;
        settings.livekitUrl = QStringLiteral("ws://127.0.0.1:%1").arg(http.serverPort());
        settings.minimumClientVersion = {0, 1, 0};
        // The clock returns the fixture's `now`, so rate windows, code expiry and token times all
        // follow the test. Closing a room only records its name in closedRooms, which the end
        // tests inspect.
        service = std::make_unique<SupportService>(
            settings, *store, [this] { return now; },
            [this](const QString& room) { closedRooms.push_back(room); });
        service->addRoutes(http);
        // Both route sets share one listener, so the API and downloads tests reach the same
        // server.
        downloads.addRoutes(http);
    }

    /// One request over a fresh connection, from `source` (any 127.0.0.0/8 address).
    Reply request(QByteArray method, const QByteArray& path, const QByteArray& body = {},
                  const QByteArray& bearer = {},
                  const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        // The request is built by hand. Authorization is added only when a bearer is given, and
        // Content-Type only for a non-empty body, so an empty-body request carries no media type.
        // Content-Length is always sent, even when it is 0.
        QByteArray headers = "Host: 127.0.0.1\r\n";
        if (!bearer.isEmpty()) {
            headers += "Authorization: Bearer " + bearer + "\r\n";
        }
        if (!body.isEmpty()) {
            headers += "Content-Type: application/json\r\n";
        }
        return send(method + ' ' + path + " HTTP/1.1\r\n" + headers +
                        "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                    source);
    }

    /// Sends `bytes` as they are and reads the reply until the server closes.
    Reply send(const QByteArray& bytes,
               const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        // Binding the socket to `source` before connecting makes the server see that address as
        // the peer. On loopback any 127.x.y.z address can be bound, which lets tests act as
        // callers from different networks.
        QTcpSocket socket;
        EXPECT_TRUE(socket.bind(source, 0));
        socket.connectToHost(QHostAddress::LocalHost, http.serverPort());
        socket.write(bytes);
        QByteArray received;
        QElapsedTimer elapsed;
        elapsed.start();
        // The client and the server share this one thread, so processEvents in 10 ms slices lets
        // both make progress. The loop ends when the server closes the connection after its reply,
        // or after 15 s.
        while (socket.state() != QAbstractSocket::UnconnectedState && elapsed.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            received += socket.readAll();
        }
        // Picks up any bytes that arrived together with the close.
        received += socket.readAll();
        Reply reply;
        // The head excludes the four-byte blank line, and the body starts right after it.
        const qsizetype split = received.indexOf("\r\n\r\n");
        EXPECT_GE(split, 0) << "no complete reply";
        if (split < 0) {
            return reply;
        }
        reply.head = received.left(split);
        reply.body = received.mid(split + 4);
        // In "HTTP/1.1 201 Created" the three characters from index 9 are the status code, 201
        // here.
        reply.status = received.mid(9, 3).toInt();
        return reply;
    }

    // The body is sent as JSON text, so post always sends a Content-Type header.
    Reply post(const QByteArray& path, const Json& body, const QByteArray& bearer = {},
               const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        return request("POST", path, QByteArray::fromStdString(body.dump()), bearer, source);
    }

    // desktop-0.1.2 is above the configured minimum of 0.1.0, so creation is expected to answer
    // 201 and return sessionId, code, livekitUrl, token and expiresAt.
    Json createSession(const char* appVersion = "desktop-0.1.2") {
        const Reply reply =
            post("/api/sessions", {{"platform", "linux"}, {"appVersion", appVersion}});
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.json();
    }

    // Code and name are JSON values rather than strings, so tests can send numbers and check that
    // they are refused.
    Reply join(const Json& code, const Json& name = "Ada",
               const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        return post("/api/agent/join", {{"code", code}, {"name", name}}, {}, source);
    }

    // Builds /api/sessions/<sessionId>/<call>, for example /api/sessions/<id>/end.
    static QByteArray path(const Json& session, const char* call) {
        return "/api/sessions/" + QByteArray::fromStdString(session["sessionId"]) + '/' + call;
    }
    static QByteArray token(const Json& session) {
        return QByteArray::fromStdString(session["token"].get<std::string>());
    }

    // Verifies the token at the fixture's current time. If it does not verify, the test fails and
    // default claims come back, so later comparisons fail instead of throwing.
    AccessClaims verified(const std::string& token) const {
        auto result = verifyAccessToken(token, testCredentials, now);
        EXPECT_TRUE(std::holds_alternative<AccessClaims>(result));
        return std::holds_alternative<AccessClaims>(result) ? std::get<AccessClaims>(result)
                                                            : AccessClaims{};
    }

    // Members are built in declaration order, so dir exists before downloads uses dir.filePath in
    // its initializer. They are destroyed in reverse, so service goes before http and store.
    QTemporaryDir dir;
    std::chrono::system_clock::time_point now = startTime;
    std::vector<QString> closedRooms;
    std::unique_ptr<SessionStore> store;
    HttpServer http;
    std::unique_ptr<SupportService> service;
    DownloadsArea downloads{QStringLiteral("0.1.2"), dir.filePath(QStringLiteral("builds"))};
};

TEST_F(SupportServiceTest, CreateAnswersWithCodeAndAClientTokenForTheSessionsRoom) {
    const Reply reply =
        post("/api/sessions", {{"platform", "linux"}, {"appVersion", "desktop-0.1.2"}});
    ASSERT_EQ(reply.status, 201);
    EXPECT_THAT(reply.head.toStdString(), ::testing::HasSubstr("application/json"));
    const Json body = reply.json();
    ASSERT_TRUE(body.is_object());
    // ordered_json keeps the keys in the order the reply gave them, so ElementsAre checks the
    // exact key order as well as that every value is a string.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_THAT(keys,
                ::testing::ElementsAre("sessionId", "code", "livekitUrl", "token", "expiresAt"));
    EXPECT_EQ(body["livekitUrl"], "ws://127.0.0.1:" + std::to_string(http.serverPort()));
    const QDateTime expiresAt = QDateTime::fromString(
        QString::fromStdString(body["expiresAt"].get<std::string>()), Qt::ISODate);
    ASSERT_TRUE(expiresAt.isValid());
    // Creation time plus the ten-minute code lifetime: 1,800,000,000 + 600.
    EXPECT_EQ(expiresAt.toSecsSinceEpoch(), 1'800'000'000 + 600);

    const AccessClaims claims = verified(body["token"]);
    // Supporters get identities starting with agent-, so a client identity must not look like one.
    EXPECT_FALSE(claims.identity.starts_with("agent-"));
    // The room name is "qs-" followed by the session id, the same name that ending the session
    // closes.
    EXPECT_EQ(claims.video.room, "qs-" + body["sessionId"].get<std::string>());
    EXPECT_TRUE(claims.video.roomJoin);
    EXPECT_TRUE(claims.video.canPublish);
    EXPECT_TRUE(claims.video.canSubscribe);
    EXPECT_TRUE(claims.video.canPublishData);
}

TEST_F(SupportServiceTest, CodesUseTheWholeUnambiguousAlphabetAndNeverRepeatAmongOpenSessions) {
    QSet<QString> codes;
    QSet<QChar> letters;
    for (int i = 0; i < 150; ++i) {
        // At 3 s apart, no minute holds more than 20 creations, since a creation exactly a minute
        // old no longer counts. That is within the per-network limit and far below the ceiling of
        // 100.
        now += 3s;  // within the creation limit of one network
        const QString code = QString::fromStdString(createSession()["code"].get<std::string>());
        // Each code must be six characters long and use only characters from sessionCodeAlphabet.
        ASSERT_EQ(code.size(), 6) << code.toStdString();
        for (const QChar c : code) {
            ASSERT_TRUE(sessionCodeAlphabet.contains(c)) << code.toStdString();
            letters.insert(c);
        }
        codes.insert(code);
    }
    // All 150 sessions are created within 450 s, less than the ten-minute code lifetime, so every
    // code is still open and must differ from the others.
    EXPECT_EQ(codes.size(), 150);
    // 900 draws from 31 letters miss one with a chance far below one in a billion.
    EXPECT_EQ(letters.size(), sessionCodeAlphabet.size());
    for (const QChar ambiguous : QStringView(u"0O1IL")) {
        EXPECT_FALSE(letters.contains(ambiguous));
    }
}

// Versions compare number by number, not as text: 0.0.10 is below 0.1.0 and 0.10.0 is above it. A
// missing patch number, as in 0.1, still meets 0.1.0. Refusals answer 426 with update_required.
TEST_F(SupportServiceTest, ClientsBelowTheMinimumVersionAreToldToUpdate) {
    const std::pair<const char*, int> cases[] = {
        {"desktop-0.0.9", 426},  {"desktop-0.0.10", 426}, {"desktop-0.1.0", 201},
        {"desktop-0.1", 201},    {"desktop-0.1.2", 201},  {"desktop-1.0", 201},
        {"desktop-0.10.0", 201},
    };
    for (const auto& [version, status] : cases) {
        const Reply reply = post("/api/sessions", {{"platform", "macos"}, {"appVersion", version}});
        EXPECT_EQ(reply.status, status) << version;
        if (status == 426) {
            EXPECT_THAT(reply.body.toStdString(), ::testing::HasSubstr("update_required"));
            EXPECT_EQ(reply.json()["error"], "update_required");
        }
    }
}

// Each body is empty or not JSON, not an object, missing a field, has a field of the wrong type,
// has a version without the desktop- prefix or with no number, or has a platform value holding SQL
// text. Each must get 400 with a JSON error shorter than 100 bytes. The empty body is sent without
// a Content-Type, since request adds one only for a non-empty body.
TEST_F(SupportServiceTest, MalformedCreateBodiesGetAShortJsonError) {
    const char* bodies[] = {
        "",
        "not json",
        "[]",
        "null",
        R"({"platform":"linux"})",
        R"({"appVersion":"desktop-0.1.2"})",
        R"({"platform":5,"appVersion":"desktop-0.1.2"})",
        R"({"platform":"linux","appVersion":"0.1.2"})",
        R"({"platform":"linux","appVersion":"desktop-0.x"})",
        R"({"platform":"linux","appVersion":"desktop-"})",
        R"({"platform":"linux'; DROP TABLE sessions;--","appVersion":"desktop-0.1.2"})",
    };
    for (const char* body : bodies) {
        const Reply reply = request("POST", "/api/sessions", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(reply.json()["error"].is_string()) << body;
        EXPECT_LT(reply.body.size(), 100) << body;
    }
    // GET on the create route answers 405.
    EXPECT_EQ(request("GET", "/api/sessions").status, 405);
    EXPECT_EQ(createSession()["code"].get<std::string>().size(), 6u);  // the table survived
}

TEST_F(SupportServiceTest, EventsAreStoredOnlyWithTheSessionsOwnToken) {
    const Json session = createSession();
    const Json other = createSession();
    const QString id = QString::fromStdString(session["sessionId"]);

    // Four refusals with 401: another session's token, no token, a malformed token, and a valid
    // token used on a session id that does not exist. A token only counts for the session it
    // belongs to.
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}, token(other)).status, 401);
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}).status, 401);
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}, "not.a.token").status, 401);
    EXPECT_EQ(post("/api/sessions/00000000-0000-4000-8000-000000000000/events",
                   {{"type", "mic_on"}}, token(session))
                  .status,
              401);
    // A missing type, a negative size, a fractional size and an unknown call each fail before
    // anything is stored, as the check on store->events below shows.
    EXPECT_EQ(post(path(session, "events"), {{"scope", "app"}}, token(session)).status, 400);
    EXPECT_EQ(post(path(session, "events"), {{"type", "x"}, {"size", -1}}, token(session)).status,
              400);
    EXPECT_EQ(post(path(session, "events"), {{"type", "x"}, {"size", 1.5}}, token(session)).status,
              400);
    EXPECT_EQ(request("POST", path(session, "bogus"), "{}", token(session)).status, 404);
    EXPECT_TRUE(store->events(id).empty());

    // Moving the clock 5 s shows that the stored time comes from the service's clock: startTime +
    // 5s.
    now += 5s;
    EXPECT_EQ(post(path(session, "events"), {{"type", "control_granted"}, {"scope", "device"}},
                   token(session))
                  .status,
              200);
    EXPECT_EQ(post(path(session, "events"),
                   {{"type", "file_to_device"}, {"name", "notes 'x'.txt"}, {"size", 1234}},
                   token(session))
                  .status,
              200);
    const auto events = store->events(id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, u"control_granted");
    EXPECT_EQ(events[0].scope, QStringLiteral("device"));
    // No reason was sent, so the stored event has none.
    EXPECT_FALSE(events[0].reason);
    EXPECT_EQ(events[0].at, startTime + 5s);
    // A name with spaces and quotes is stored exactly as sent.
    EXPECT_EQ(events[1].name, QStringLiteral("notes 'x'.txt"));
    EXPECT_EQ(events[1].size, 1234);
    // The other session's event list stays empty.
    EXPECT_TRUE(store->events(QString::fromStdString(other["sessionId"])).empty());
}

TEST_F(SupportServiceTest, EndNeedsTheSessionsTokenAndClosesTheSessionAndItsRoom) {
    const Json session = createSession();
    const Json other = createSession();
    const std::string code = session["code"];

    // The wrong token gets 401, and no room is closed.
    EXPECT_EQ(request("POST", path(session, "end"), {}, token(other)).status, 401);
    EXPECT_TRUE(closedRooms.empty());

    const Reply ended = request("POST", path(session, "end"), {}, token(session));
    EXPECT_EQ(ended.status, 200);
    // Ending closes exactly one room, qs-<sessionId>, through the RoomCloser.
    ASSERT_EQ(closedRooms.size(), 1u);
    EXPECT_EQ(closedRooms[0].toStdString(), "qs-" + session["sessionId"].get<std::string>());
    // After the end, the code no longer joins (404) and new events get 409. A second end still
    // answers 200 but does not close the room again.
    EXPECT_EQ(join(code).status, 404);
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}, token(session)).status, 409);
    EXPECT_EQ(request("POST", path(session, "end"), {}, token(session)).status, 200);
    EXPECT_EQ(closedRooms.size(), 1u);
    // The other session is untouched, and its code still joins.
    EXPECT_EQ(join(other["code"]).status, 200);
}

TEST_F(SupportServiceTest, TokensOfAnEndedSessionNoLongerAdmitToItsRoom) {
    // The signalling service shares the server, as in the program, and asks the support
    // service which rooms are still open.
    RtcSettings rtcSettings;
    rtcSettings.credentials = testCredentials;
    // This clock is the fixture's `now` too, so tokens are checked at the same time the service
    // uses.
    RtcService rtc(rtcSettings, PeerTransportFactory{}, [this] { return now; });
    rtc.addRoutes(http);
    // For each room, the signalling service asks SupportService::admitsRoom whether it is still
    // open.
    rtc.setRoomAdmission([this](const QString& room) { return service->admitsRoom(room); });

    const Json session = createSession();
    const Json other = createSession();
    // The supporter's token comes from the join reply, for the same room as the client token.
    const QByteArray agentToken =
        QByteArray::fromStdString(join(session["code"]).json()["token"].get<std::string>());
    const auto validate = [this](const QByteArray& token) {
        return request("GET", "/rtc/validate?access_token=" + token);
    };
    EXPECT_EQ(validate(token(session)).status, 200);
    EXPECT_EQ(validate(agentToken).status, 200);

    ASSERT_EQ(request("POST", path(session, "end"), {}, token(session)).status, 200);
    // After the end, both tokens are still signed correctly and unexpired. They are refused with
    // 401 "room is closed" only because admitsRoom now answers false for their room.
    for (const QByteArray& stale : {token(session), agentToken}) {
        const Reply refused = validate(stale);
        EXPECT_EQ(refused.status, 401);
        EXPECT_THAT(refused.body.toStdString(), ::testing::HasSubstr("room is closed"));
    }
    EXPECT_EQ(validate(token(other)).status, 200);
    // A room that belongs to no session is still admitted.
    EXPECT_TRUE(service->admitsRoom(QStringLiteral("some-other-room")));
}

TEST_F(SupportServiceTest, EachJoinIsANewRandomAgentIdentityWithTheTypedNameAsItsName) {
    // Each pair is the typed name and the name expected in the token. Surrounding spaces are
    // trimmed, inner punctuation and non-ASCII letters are kept, and the right-to-left override,
    // newline and tab are removed.
    const std::pair<const char*, const char*> names[] = {
        {"Real Supporter", "Real Supporter"},
        {"real supporter", "real supporter"},
        {"REAL-SUPPORTER", "REAL-SUPPORTER"},
        {"  Bob!! O'Neil ", "Bob!! O'Neil"},
        {"ÅÅÅ", "ÅÅÅ"},
        {"Eve\u202e\n\tlyn", "Evelyn"},
    };
    std::set<std::string> identities;
    for (const auto& [name, shown] : names) {
        const Json session = createSession();
        // Lower case and a dash, as people type codes they heard.
        std::string typed = session["code"];
        // Codes use only the unambiguous alphabet, so a per-character tolower is enough here.
        std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
        // Turns a code such as ABCDEF into abc-def. The join must still succeed, so the service
        // has to ignore both case and the dash.
        typed.insert(3, "-");
        const Reply reply = join(typed, name);
        ASSERT_EQ(reply.status, 200) << name << reply.body.toStdString();
        const Json body = reply.json();
        EXPECT_EQ(body["livekitUrl"], session["livekitUrl"]);
        const AccessClaims claims = verified(body["token"]);
        // The identity is agent- followed by 16 lowercase letters or digits. The reply's identity
        // field must match the token's.
        EXPECT_THAT(claims.identity, ::testing::MatchesRegex("agent-[a-z0-9]{16}")) << name;
        EXPECT_EQ(body["identity"], claims.identity);
        EXPECT_EQ(claims.name, shown) << name;
        EXPECT_EQ(claims.video.room, "qs-" + session["sessionId"].get<std::string>());
        EXPECT_TRUE(claims.video.roomJoin);
        identities.insert(claims.identity);
    }
    // Six joins must give six different identities.
    EXPECT_EQ(identities.size(), std::size(names));
    const Json session = createSession();
    // An empty name, a name that is empty after trimming, a name that is not a string, and a code
    // that is not a string each get 400.
    EXPECT_EQ(join(session["code"], "").status, 400);
    EXPECT_EQ(join(session["code"], " \n").status, 400);
    EXPECT_EQ(join(session["code"], 5).status, 400);
    EXPECT_EQ(join(5, "Ada").status, 400);
}

TEST_F(SupportServiceTest, ACodeAdmitsOneSupporterAndIsSpentOnceItJoined) {
    const Json session = createSession();
    const Reply first = join(session["code"], "Ada");
    ASSERT_EQ(first.status, 200);
    now += 1s;
    // Nobody else who heard the code gets in: not under another name, nor the same one,
    // nor from another network.
    EXPECT_EQ(join(session["code"], "Bob").status, 404);
    EXPECT_EQ(join(session["code"], "Ada").status, 404);
    EXPECT_EQ(join(session["code"], "Ada", QHostAddress(QStringLiteral("127.0.9.1"))).status, 404);
    // The first supporter's token stays good.
    EXPECT_EQ(verified(first.json()["token"]).video.room,
              "qs-" + session["sessionId"].get<std::string>());
    EXPECT_EQ(request("POST", path(session, "end"), {}, token(session)).status, 200);
}

TEST_F(SupportServiceTest, WrongCodesAreLimitedPerNetworkForAMinute) {
    const Json session = createSession();
    // Ten wrong codes from addresses of one /24 (spread over time: everyone is slowed to
    // one check a second after the first five).
    for (int i = 0; i < 10; ++i) {
        now += 1s;
        const QHostAddress source(QStringLiteral("127.0.0.%1").arg(2 + i * 4));
        EXPECT_EQ(join("ZZZZZZ", "Ada", source).status, 404) << i;
    }
    now += 1s;
    // Now any address in the /24 is refused, even with the right code, with 429, too_many_attempts
    // and Retry-After: 60.
    for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.41", "127.0.0.254"}) {
        const Reply refused =
            join(session["code"], "Ada", QHostAddress(QString::fromLatin1(source)));
        EXPECT_EQ(refused.status, 429) << source;
        EXPECT_EQ(refused.json()["error"], "too_many_attempts");
        EXPECT_THAT(refused.head.toStdString(), ::testing::HasSubstr("Retry-After: 60"));
    }
    // Another network is not locked out, nor is this one for ever.
    const Json other = createSession();
    EXPECT_EQ(join(other["code"], "Ada", QHostAddress(QStringLiteral("127.0.1.1"))).status, 200);
    // The failures were at +1 s to +10 s and `now` is +61 s. The first failure, exactly 60 s old,
    // no longer counts, which leaves nine, below the limit of ten.
    now += 50s;  // the first failure is now exactly a minute old
    EXPECT_EQ(join(session["code"], "Ada", QHostAddress(QStringLiteral("127.0.0.2"))).status, 200);
}

TEST_F(SupportServiceTest, FiveWrongCodesSlowEveryCallerToOneCheckASecond) {
    const Json session = createSession();
    // Each of the five /24 networks has only one failure, but together they reach
    // joinFailuresBeforeSlowing, which is 5.
    for (int i = 0; i < 5; ++i) {
        // Five networks, one wrong code each, all at once.
        const QHostAddress source(QStringLiteral("127.0.%1.1").arg(10 + i));
        EXPECT_EQ(join("ZZZZZZ", "Ada", source).status, 404) << i;
    }
    const QHostAddress honest(QStringLiteral("127.0.100.1"));
    // An honest caller from a new network, with the right code, is still slowed: 429 with
    // Retry-After: 1.
    const Reply slowed = join(session["code"], "Ada", honest);
    EXPECT_EQ(slowed.status, 429);
    EXPECT_THAT(slowed.head.toStdString(), ::testing::HasSubstr("Retry-After: 1"));
    now += 1s;
    // A second later the honest join succeeds and uses up that second's one check, so a wrong code
    // in the same second gets 429 instead of 404.
    EXPECT_EQ(join(session["code"], "Ada", honest).status, 200);
    // One check per second, whoever asks: the next wrong code in the same second waits.
    EXPECT_EQ(join("ZZZZZZ", "Ada", QHostAddress(QStringLiteral("127.0.20.1"))).status, 429);
    // A minute later the wrong codes are forgotten and nobody is slowed.
    now += 60s;
    // After another 60 s the earlier failures are more than a minute old. One new failure stays
    // below five, so the honest join in the same second is not slowed.
    const Json later = createSession();
    EXPECT_EQ(join("ZZZZZZ", "Ada", QHostAddress(QStringLiteral("127.0.21.1"))).status, 404);
    EXPECT_EQ(join(later["code"], "Ada", honest).status, 200);
}

TEST_F(SupportServiceTest, ACodeStopsWorkingAfterTwentyWrongCodesWhileItIsOpen) {
    const Json exposed = createSession();
    // Each wrong code comes from a new /24, so no network reaches its own limit of 10.
    int network = 30;
    const auto wrongCode = [&] {
        now += 1s;  // everyone is slowed to one check a second after the first five
        const QHostAddress source(QStringLiteral("127.0.%1.1").arg(network++));
        EXPECT_EQ(join("ZZZZZZ", "Ada", source).status, 404);
    };
    // The first wrong code counts only against exposed, because lateComer does not exist yet. The
    // next 19 count against both open codes, so exposed reaches 20 and lateComer only 19.
    wrongCode();
    const Json lateComer = createSession();
    for (int i = 0; i < 19; ++i) {
        wrongCode();
    }
    const QHostAddress honest(QStringLiteral("127.0.100.1"));
    now += 1s;
    EXPECT_EQ(join(lateComer["code"], "Ada", honest).status, 200);  // 19 tries against it
    now += 1s;
    EXPECT_EQ(join(exposed["code"], "Ada", honest).status, 404);  // 20 tries against it
}

TEST_F(SupportServiceTest, SessionsAreLimitedPerNetworkToTwentyAMinute) {
    for (int i = 0; i < 20; ++i) {
        const QHostAddress source(QStringLiteral("127.0.0.%1").arg(1 + i));
        EXPECT_EQ(post("/api/sessions", {{"platform", "linux"}, {"appVersion", "desktop-0.1.2"}},
                       {}, source)
                      .status,
                  201)
            << i;
    }
    const Json body = {{"platform", "linux"}, {"appVersion", "desktop-0.1.2"}};
    const Reply refused =
        post("/api/sessions", body, {}, QHostAddress(QStringLiteral("127.0.0.99")));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json()["error"], "too_many_sessions");
    EXPECT_EQ(post("/api/sessions", body, {}, QHostAddress(QStringLiteral("127.0.1.1"))).status,
              201);
    // After 60 s the twenty creations no longer count, so this network can create again.
    now += 60s;
    EXPECT_EQ(post("/api/sessions", body).status, 201);
}

TEST_F(SupportServiceTest, SessionsAreLimitedToAHundredAMinuteFromEveryone) {
    const Json body = {{"platform", "linux"}, {"appVersion", "desktop-0.1.2"}};
    // Five networks use up their twenty each, and with them the ceiling.
    for (int network = 0; network < 5; ++network) {
        // 5 networks × 20 = 100, which reaches maxSessionsPerMinuteInTotal while each network
        // stays exactly at its own limit.
        for (int i = 0; i < 20; ++i) {
            const QHostAddress source(QStringLiteral("127.0.%1.%2").arg(network).arg(1 + i));
            ASSERT_EQ(post("/api/sessions", body, {}, source).status, 201) << network << " " << i;
        }
    }
    const QHostAddress fresh(QStringLiteral("127.0.9.1"));
    // A network with no creations of its own is refused because the shared ceiling is full.
    const Reply refused = post("/api/sessions", body, {}, fresh);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json()["error"], "too_many_sessions");
    // At +59 s all hundred still count. At +60 s they are exactly a minute old and no longer
    // count.
    now += 59s;
    EXPECT_EQ(post("/api/sessions", body, {}, fresh).status, 429);
    now += 1s;
    EXPECT_EQ(post("/api/sessions", body, {}, fresh).status, 201);
}

TEST_F(SupportServiceTest, CodesExpireTenMinutesAfterCreationUnlessSomeoneJoined) {
    const Json joinedEarly = createSession();
    const Json untouched = createSession();
    const Json lastMoment = createSession();
    // joinedEarly is joined at +1 min and lastMoment at +9:59. At +10:00, untouched is refused, so
    // a code stops admitting exactly codeLifetime after its session was created.
    now += 1min;
    EXPECT_EQ(join(joinedEarly["code"]).status, 200);
    now += 8min + 59s;
    EXPECT_EQ(join(lastMoment["code"]).status, 200);
    now += 1s;
    EXPECT_EQ(join(untouched["code"]).status, 404);
    // A code is spent once its supporter joined, whenever that was.
    EXPECT_EQ(join(joinedEarly["code"]).status, 404);
    EXPECT_EQ(join(lastMoment["code"]).status, 404);
}

TEST(NetworkOf, KeysIpv4On24AndIpv6On64) {
    // Each pair is an address and its network key. IPv4 is keyed on /24, an IPv4-mapped IPv6
    // address on its IPv4 /24, and IPv6 on /64 in compressed text form.
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "127.0.0.0/24"},
        {"127.0.0.41", "127.0.0.0/24"},
        {"127.0.1.1", "127.0.1.0/24"},
        {"::ffff:192.0.2.77", "192.0.2.0/24"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, network] : cases) {
        EXPECT_EQ(networkOf(QHostAddress(QString::fromLatin1(address))).toStdString(), network)
            << address;
    }
}

TEST_F(SupportServiceTest, DownloadsServeTheLatestVersionAndPublishedBuilds) {
    // With no LATEST file in builds, the answer is the version given to DownloadsArea, 0.1.2,
    // followed by a newline.
    const Reply latest = request("GET", "/downloads/LATEST");
    EXPECT_EQ(latest.status, 200);
    EXPECT_EQ(latest.body, "0.1.2\n");
    // The published linux file is served as an attachment. An unpublished platform gets 404, as
    // does a path with .. segments aiming at data/sessions.db. POST on a download gets 405.
    const Reply linux = request("GET", "/downloads/latest/linux");
    EXPECT_EQ(linux.status, 200);
    EXPECT_EQ(linux.body, "linux build bytes");
    EXPECT_THAT(linux.head.toStdString(), ::testing::HasSubstr("attachment"));
    EXPECT_EQ(request("GET", "/downloads/latest/macos").status, 404);
    EXPECT_EQ(request("GET", "/downloads/latest/../../data/sessions.db").status, 404);
    EXPECT_EQ(request("POST", "/downloads/LATEST").status, 405);
}

TEST_F(SupportServiceTest, DownloadsFollowThePublishedPackageAndItsLatestFile) {
    const QString builds = dir.filePath(QStringLiteral("builds"));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(QDir(builds).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // builds/linux is replaced by a symlink to a .deb. The reply must carry the package's own file
    // name and the Debian content type.
    write(QStringLiteral("quorva-support_0.2.0_amd64.deb"), "package bytes");
    ASSERT_TRUE(QFile::remove(QDir(builds).filePath(QStringLiteral("linux"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("quorva-support_0.2.0_amd64.deb"),
                            QDir(builds).filePath(QStringLiteral("linux"))));

    // What the folder's LATEST file holds, and what /downloads/LATEST then names.
    const std::pair<QByteArray, QByteArray> latestCases[] = {
        {"0.2.0\n", "0.2.0\n"},
        {"  1.10.3  ", "1.10.3\n"},
        {"<b>new</b>", "0.1.2\n"},
        {"", "0.1.2\n"},
    };
    // Each LATEST file is written, then /downloads/LATEST is read back. Spaces are trimmed and a
    // newline is added. Markup or an empty file falls back to 0.1.2.
    for (const auto& [file, served] : latestCases) {
        write(QStringLiteral("LATEST"), file);
        EXPECT_EQ(request("GET", "/downloads/LATEST").body, served) << file.toStdString();
    }

    write(QStringLiteral("LATEST"), "0.2.0\n");
    const Reply linux = request("GET", "/downloads/latest/linux");
    EXPECT_EQ(linux.status, 200);
    EXPECT_EQ(linux.body, "package bytes");
    EXPECT_THAT(linux.head.toStdString(),
                ::testing::HasSubstr("Content-Type: application/vnd.debian.binary-package"));
    EXPECT_THAT(
        linux.head.toStdString(),
        ::testing::HasSubstr(
            "Content-Disposition: attachment; filename=\"quorva-support_0.2.0_amd64.deb\""));
}

TEST_F(SupportServiceTest, TheDatabaseFileIsReadableByItsOwnerOnly) {
    // Creating a session first makes sure the database file exists.
    createSession();
    const QFile::Permissions permissions =
        QFile::permissions(dir.filePath(QStringLiteral("data/sessions.db")));
    // Masking out owner and user read and write must leave nothing, so any group, other or execute
    // bit fails the test.
    EXPECT_EQ(
        permissions & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
        QFile::Permissions());
}

// API posts must declare JSON and, when an Origin is sent, come from the server's own origin. A
// Host header naming an outside name is refused with 421 on the join route, where its empty {}
// body would otherwise be a 400.
TEST_F(SupportServiceTest, ApiBodiesAreDeclaredJsonAndBrowsersMustComeFromTheConsole) {
    const QByteArray body = R"({"platform":"linux","appVersion":"desktop-0.1.2"})";
    const QByteArray port = QByteArray::number(http.serverPort());
    const std::pair<QByteArray, int> cases[] = {
        {"Content-Type: text/plain\r\n", 415},
        {"Content-Type: application/x-www-form-urlencoded\r\n", 415},
        {"Content-Type: multipart/form-data; boundary=x\r\n", 415},
        {"Content-Type: application/jsonp\r\n", 415},
        {"", 415},
        {"Content-Type: application/json; charset=utf-8\r\n", 201},
        {"Content-Type: Application/JSON\r\n", 201},
        {"Content-Type: application/json\r\nOrigin: http://attacker.example\r\n", 403},
        {"Content-Type: application/json\r\nOrigin: null\r\n", 403},
        {"Content-Type: application/json\r\nOrigin: http://127.0.0.1:1\r\n", 403},
        {"Content-Type: application/json\r\nOrigin: http://127.0.0.1:" + port + "\r\n", 201},
    };
    for (const auto& [headers, status] : cases) {
        // The raw request names the port in Host, as a browser would, so the origin case with that
        // port can match it.
        const Reply reply =
            send("POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + headers +
                 "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(reply.status, status) << headers.toStdString();
        if (status != 201) {
            EXPECT_TRUE(reply.json()["error"].is_string()) << headers.toStdString();
        }
    }
    // A page elsewhere that names this server by one of its own names is refused too.
    EXPECT_EQ(send("POST /api/agent/join HTTP/1.1\r\nHost: attacker.example\r\n"
                   "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
                  .status,
              421);
}

TEST_F(SupportServiceTest, ApiBodiesAreCappedAtSixteenKibibytesAndCheapToRead) {
    // Refused on the head alone: 85,000 keys (a megabyte) are never read.
    const Reply huge = send(
        "POST /api/agent/join HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n");
    // A Content-Length of 1,000,000 is over the 16 KiB cap, so the reply is 413 although no body
    // bytes follow. The server answers and closes without waiting for them, or send would run
    // until its timeout.
    EXPECT_EQ(huge.status, 413);

    // Adds keys k0, k1, ... until the body reaches 16×1024−16 bytes. The closing brace keeps it
    // under the cap, and the extra keys are expected to be ignored, so the answer is 201.
    std::string many = R"({"platform":"linux","appVersion":"desktop-0.1.2")";
    for (int i = 0; many.size() < 16 * 1024 - 16; ++i) {
        many += ",\"k" + std::to_string(i) + "\":0";
    }
    many += "}";
    EXPECT_EQ(request("POST", "/api/sessions", QByteArray::fromStdString(many)).status, 201);

    // 8000 nested arrays make a body of about 16,050 bytes, within the cap, so the 400 must come
    // from how deep the nesting is, not its size.
    const std::string deep = R"({"platform":"linux","appVersion":"desktop-0.1.2","x":)" +
                             std::string(8000, '[') + std::string(8000, ']') + "}";
    ASSERT_LE(deep.size(), 16u * 1024);
    EXPECT_EQ(request("POST", "/api/sessions", QByteArray::fromStdString(deep)).status, 400);
}

/// The signalling service on the same server, its participants on fake transports.
class RoomLimitsTest : public SupportServiceTest {
protected:
    // Adds a signalling service whose transports are FakeTransport objects and whose
    // descriptorsLow check reads the flag the test sets. It shares the fixture's server and clock.
    void SetUp() override {
        SupportServiceTest::SetUp();
        RtcSettings settings;
        settings.credentials = testCredentials;
        settings.descriptorsLow = [this] { return descriptorsLow; };
        rtc = std::make_unique<RtcService>(
            settings, [](PeerRole role) { return std::make_unique<test::FakeTransport>(role); },
            [this] { return now; });
        rtc->addRoutes(http);
    }

    // Signs a token for any identity and room, with no session behind it, valid for an hour from
    // `now`.
    QByteArray tokenFor(const std::string& identity, const std::string& room) const {
        AccessClaims claims;
        claims.identity = identity;
        claims.video.room = room;
        claims.video.roomJoin = true;
        return QByteArray::fromStdString(signAccessToken(claims, testCredentials, now, 1h));
    }

    /// A participant on a real WebSocket; null when the server refused it.
    std::unique_ptr<QWebSocket> connectParticipant(const std::string& identity,
                                                   const std::string& room) {
        // done is set on either connected or disconnected, so the wait ends on acceptance or
        // refusal. The socket's final state decides whether it is returned or null.
        auto socket = std::make_unique<QWebSocket>();
        bool done = false;
        QObject::connect(socket.get(), &QWebSocket::connected, [&done] { done = true; });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [&done] { done = true; });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/rtc?access_token=%2")
                              .arg(http.serverPort())
                              .arg(QString::fromLatin1(tokenFor(identity, room)))));
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done && elapsed.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return nullptr;
        }
        return socket;
    }

    // Asks only whether the token would be admitted, without opening a WebSocket.
    Reply validate(const std::string& identity, const std::string& room) {
        return request("GET", "/rtc/validate?access_token=" + tokenFor(identity, room));
    }

    bool descriptorsLow = false;
    std::unique_ptr<RtcService> rtc;
};

TEST_F(RoomLimitsTest, ARoomTakesEightAndNewJoinsAreRefusedWhenDescriptorsRunLow) {
    std::vector<std::unique_ptr<QWebSocket>> members;
    // Eight participants fill the room. The ninth gets 429 "room is full", and its WebSocket does
    // not stay connected.
    for (int i = 0; i < 8; ++i) {
        members.push_back(connectParticipant("p" + std::to_string(i), "crowded"));
        ASSERT_TRUE(members.back()) << i;
    }
    const Reply full = validate("p8", "crowded");
    EXPECT_EQ(full.status, 429);
    EXPECT_EQ(full.body, "room is full");
    EXPECT_FALSE(connectParticipant("p8", "crowded"));
    // A current member's identity still validates, and a different room is not full.
    EXPECT_EQ(validate("p3", "crowded").status, 200) << "a participant may come back";
    EXPECT_EQ(validate("p8", "other").status, 200);

    // Once descriptors run low, every new join is refused with 503, whatever the room.
    descriptorsLow = true;
    const Reply low = validate("p0", "other");
    EXPECT_EQ(low.status, 503);
    EXPECT_THAT(low.body.toStdString(), ::testing::HasSubstr("out of file descriptors"));
    EXPECT_FALSE(connectParticipant("p0", "other"));
}

TEST_F(RoomLimitsTest, ParticipantsThatDoNotConnectTheirTransportAreRemovedAfterFifteenSeconds) {
    auto member = connectParticipant("slow", "r");
    ASSERT_TRUE(member);
    bool gone = false;
    QObject::connect(member.get(), &QWebSocket::disconnected, [&gone] { gone = true; });
    // At 14 s nothing is removed. At 15 s the participant is removed, so exactly 15 s without a
    // transport connection is enough.
    now += 14s;
    EXPECT_EQ(rtc->removeUnconnected(), 0u);
    now += 1s;
    EXPECT_EQ(rtc->removeUnconnected(), 1u);
    QElapsedTimer elapsed;
    elapsed.start();
    // The server closes the removed participant's WebSocket. The loop keeps events running until
    // the disconnect arrives, or for 15 s.
    while (!gone && elapsed.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace quorva::devstack
