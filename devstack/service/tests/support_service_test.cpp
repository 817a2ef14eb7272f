// The support service's API and downloads area, spoken to over real TCP on loopback.
#include "../support_service.h"
#include "../../rtc/access_token.h"
#include "../../rtc/rtc_service.h"
#include "../downloads_area.h"
#include "../session_code.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorva::devstack {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "devstack_service_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    Json json() const { return Json::parse(body.begin(), body.end(), nullptr, false); }
};

const ApiCredentials kCredentials{QStringLiteral("devkey"), QByteArray("test-secret-0123456789")};
const auto kStart = std::chrono::system_clock::time_point(1'800'000'000s);

class SupportServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir(QStringLiteral("builds"));
        QFile build(dir.filePath(QStringLiteral("builds/linux")));
        ASSERT_TRUE(build.open(QIODevice::WriteOnly));
        build.write("linux build bytes");
        build.close();

        store = std::make_unique<SessionStore>(dir.filePath(QStringLiteral("data/sessions.db")));
        ASSERT_TRUE(http.listen(QHostAddress::LocalHost, 0));
        SupportServiceSettings settings;
        settings.credentials = kCredentials;
        settings.livekitUrl = QStringLiteral("ws://127.0.0.1:%1").arg(http.serverPort());
        settings.minimumClientVersion = {0, 1, 0};
        service = std::make_unique<SupportService>(
            settings, *store, [this] { return now; },
            [this](const QString& room) { closedRooms.push_back(room); });
        service->addRoutes(http);
        downloads.addRoutes(http);
    }

    /// One request over a fresh connection, from `source` (any 127.0.0.0/8 address).
    Reply request(QByteArray method, const QByteArray& path, const QByteArray& body = {},
                  const QByteArray& bearer = {},
                  const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        QTcpSocket socket;
        EXPECT_TRUE(socket.bind(source, 0));
        socket.connectToHost(QHostAddress::LocalHost, http.serverPort());
        QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!bearer.isEmpty()) {
            bytes += "Authorization: Bearer " + bearer + "\r\n";
        }
        if (!body.isEmpty()) {
            bytes += "Content-Type: application/json\r\n";
        }
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        socket.write(bytes);
        QByteArray received;
        QElapsedTimer elapsed;
        elapsed.start();
        while (socket.state() != QAbstractSocket::UnconnectedState && elapsed.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            received += socket.readAll();
        }
        received += socket.readAll();
        Reply reply;
        const qsizetype split = received.indexOf("\r\n\r\n");
        EXPECT_GE(split, 0) << "no complete reply";
        if (split < 0) {
            return reply;
        }
        reply.head = received.left(split);
        reply.body = received.mid(split + 4);
        reply.status = received.mid(9, 3).toInt();
        return reply;
    }

    Reply post(const QByteArray& path, const Json& body, const QByteArray& bearer = {},
               const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        return request("POST", path, QByteArray::fromStdString(body.dump()), bearer, source);
    }

    Json createSession(const char* appVersion = "desktop-0.1.2") {
        const Reply reply =
            post("/api/sessions", {{"platform", "linux"}, {"appVersion", appVersion}});
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.json();
    }

    Reply join(const Json& code, const Json& name = "Ada",
               const QHostAddress& source = QHostAddress(QStringLiteral("127.0.0.1"))) {
        return post("/api/agent/join", {{"code", code}, {"name", name}}, {}, source);
    }

    static QByteArray path(const Json& session, const char* call) {
        return "/api/sessions/" + QByteArray::fromStdString(session["sessionId"]) + '/' + call;
    }
    static QByteArray token(const Json& session) {
        return QByteArray::fromStdString(session["token"].get<std::string>());
    }

    AccessClaims verified(const std::string& token) const {
        auto result = verifyAccessToken(token, kCredentials, now);
        EXPECT_TRUE(std::holds_alternative<AccessClaims>(result));
        return std::holds_alternative<AccessClaims>(result) ? std::get<AccessClaims>(result)
                                                            : AccessClaims{};
    }

    QTemporaryDir dir;
    std::chrono::system_clock::time_point now = kStart;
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
    EXPECT_EQ(expiresAt.toSecsSinceEpoch(), 1'800'000'000 + 600);

    const AccessClaims claims = verified(body["token"]);
    EXPECT_FALSE(claims.identity.starts_with("agent-"));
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
        const QString code = QString::fromStdString(createSession()["code"].get<std::string>());
        ASSERT_EQ(code.size(), 6) << code.toStdString();
        for (const QChar c : code) {
            ASSERT_TRUE(kSessionCodeAlphabet.contains(c)) << code.toStdString();
            letters.insert(c);
        }
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 150);
    // 900 draws from 31 letters miss one with a chance far below one in a billion.
    EXPECT_EQ(letters.size(), kSessionCodeAlphabet.size());
    for (const QChar ambiguous : QStringView(u"0O1IL")) {
        EXPECT_FALSE(letters.contains(ambiguous));
    }
}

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
    EXPECT_EQ(request("GET", "/api/sessions").status, 405);
    EXPECT_EQ(createSession()["code"].get<std::string>().size(), 6u);  // the table survived
}

TEST_F(SupportServiceTest, EventsAreStoredOnlyWithTheSessionsOwnToken) {
    const Json session = createSession();
    const Json other = createSession();
    const QString id = QString::fromStdString(session["sessionId"]);

    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}, token(other)).status, 401);
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}).status, 401);
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}, "not.a.token").status, 401);
    EXPECT_EQ(post("/api/sessions/00000000-0000-4000-8000-000000000000/events",
                   {{"type", "mic_on"}}, token(session))
                  .status,
              401);
    EXPECT_EQ(post(path(session, "events"), {{"scope", "app"}}, token(session)).status, 400);
    EXPECT_EQ(post(path(session, "events"), {{"type", "x"}, {"size", -1}}, token(session)).status,
              400);
    EXPECT_EQ(post(path(session, "events"), {{"type", "x"}, {"size", 1.5}}, token(session)).status,
              400);
    EXPECT_EQ(request("POST", path(session, "bogus"), "{}", token(session)).status, 404);
    EXPECT_TRUE(store->events(id).empty());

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
    EXPECT_FALSE(events[0].reason);
    EXPECT_EQ(events[0].at, kStart + 5s);
    EXPECT_EQ(events[1].name, QStringLiteral("notes 'x'.txt"));
    EXPECT_EQ(events[1].size, 1234);
    EXPECT_TRUE(store->events(QString::fromStdString(other["sessionId"])).empty());
}

TEST_F(SupportServiceTest, EndNeedsTheSessionsTokenAndClosesTheSessionAndItsRoom) {
    const Json session = createSession();
    const Json other = createSession();
    const std::string code = session["code"];

    EXPECT_EQ(request("POST", path(session, "end"), {}, token(other)).status, 401);
    EXPECT_TRUE(closedRooms.empty());

    const Reply ended = request("POST", path(session, "end"), {}, token(session));
    EXPECT_EQ(ended.status, 200);
    ASSERT_EQ(closedRooms.size(), 1u);
    EXPECT_EQ(closedRooms[0].toStdString(), "qs-" + session["sessionId"].get<std::string>());
    EXPECT_EQ(join(code).status, 404);
    EXPECT_EQ(post(path(session, "events"), {{"type", "mic_on"}}, token(session)).status, 409);
    EXPECT_EQ(request("POST", path(session, "end"), {}, token(session)).status, 200);
    EXPECT_EQ(closedRooms.size(), 1u);
    EXPECT_EQ(join(other["code"]).status, 200);
}

TEST_F(SupportServiceTest, TokensOfAnEndedSessionNoLongerAdmitToItsRoom) {
    // The signalling service shares the server, as in the program, and asks the support
    // service which rooms are still open.
    RtcSettings rtcSettings;
    rtcSettings.credentials = kCredentials;
    RtcService rtc(rtcSettings, PeerTransportFactory{}, [this] { return now; });
    rtc.addRoutes(http);
    rtc.setRoomAdmission([this](const QString& room) { return service->admitsRoom(room); });

    const Json session = createSession();
    const Json other = createSession();
    const QByteArray agentToken =
        QByteArray::fromStdString(join(session["code"]).json()["token"].get<std::string>());
    const auto validate = [this](const QByteArray& token) {
        return request("GET", "/rtc/validate?access_token=" + token);
    };
    EXPECT_EQ(validate(token(session)).status, 200);
    EXPECT_EQ(validate(agentToken).status, 200);

    ASSERT_EQ(request("POST", path(session, "end"), {}, token(session)).status, 200);
    for (const QByteArray& stale : {token(session), agentToken}) {
        const Reply refused = validate(stale);
        EXPECT_EQ(refused.status, 401);
        EXPECT_THAT(refused.body.toStdString(), ::testing::HasSubstr("room is closed"));
    }
    EXPECT_EQ(validate(token(other)).status, 200);
    EXPECT_TRUE(service->admitsRoom(QStringLiteral("some-other-room")));
}

TEST_F(SupportServiceTest, SupporterJoinsByCodeAsAgentWithACleanedName) {
    const std::pair<const char*, const char*> names[] = {
        {"Ada", "agent-ada"},
        {"Ada Lovelace", "agent-ada-lovelace"},
        {"  Bob!! O'Neil ", "agent-bob-o-neil"},
        {"ÅÅÅ", "agent-supporter"},
        {"agent-x/../y", "agent-agent-x-y"},
    };
    const Json session = createSession();
    for (const auto& [name, identity] : names) {
        // Lower case and a dash, as people type codes they heard.
        std::string typed = session["code"];
        std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
        typed.insert(3, "-");
        const Reply reply = join(typed, name);
        ASSERT_EQ(reply.status, 200) << name << reply.body.toStdString();
        const Json body = reply.json();
        EXPECT_EQ(body["livekitUrl"], session["livekitUrl"]);
        const AccessClaims claims = verified(body["token"]);
        EXPECT_EQ(claims.identity, identity) << name;
        EXPECT_EQ(claims.video.room, "qs-" + session["sessionId"].get<std::string>());
        EXPECT_TRUE(claims.video.roomJoin);
    }
    EXPECT_EQ(join(session["code"], "").status, 400);
    EXPECT_EQ(join(session["code"], 5).status, 400);
    EXPECT_EQ(join(5, "Ada").status, 400);
}

TEST_F(SupportServiceTest, WrongCodesAreLimitedPerAddressToTenAMinute) {
    const Json session = createSession();
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    for (int i = 0; i < 10; ++i) {
        now += 1s;
        EXPECT_EQ(join("ZZZZZZ").status, 404) << i;
    }
    EXPECT_EQ(join("ZZZZZZ").status, 429);
    EXPECT_EQ(join(session["code"]).status, 429);
    EXPECT_EQ(join(session["code"], "Ada", other).status, 200);

    now += 51s;  // the first failure is now exactly a minute old
    EXPECT_EQ(join(session["code"]).status, 200);
    EXPECT_EQ(join("ZZZZZZ").status, 404);
    EXPECT_EQ(join("ZZZZZZ").status, 429);
}

TEST_F(SupportServiceTest, CodesExpireTenMinutesAfterCreationUnlessSomeoneJoined) {
    const Json joinedEarly = createSession();
    const Json untouched = createSession();
    const Json lastMoment = createSession();
    now += 1min;
    EXPECT_EQ(join(joinedEarly["code"]).status, 200);
    now += 8min + 59s;
    EXPECT_EQ(join(lastMoment["code"]).status, 200);
    now += 1s;
    EXPECT_EQ(join(untouched["code"]).status, 404);
    // A supporter who joined may come back with the same code after ten minutes.
    EXPECT_EQ(join(joinedEarly["code"]).status, 200);
    EXPECT_EQ(join(lastMoment["code"]).status, 200);
}

TEST_F(SupportServiceTest, DownloadsServeTheLatestVersionAndPublishedBuilds) {
    const Reply latest = request("GET", "/downloads/LATEST");
    EXPECT_EQ(latest.status, 200);
    EXPECT_EQ(latest.body, "0.1.2\n");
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
    createSession();
    const QFile::Permissions permissions =
        QFile::permissions(dir.filePath(QStringLiteral("data/sessions.db")));
    EXPECT_EQ(
        permissions & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
        QFile::Permissions());
}

}  // namespace
}  // namespace quorva::devstack
