#include "session_api.h"

#include "http_call.h"
#include "quorva/build_config.h"
#include "quorva_bounded_json.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace quorva {
namespace {

// Request bodies keep their key order; replies are read into map-backed values, whose
// lookups stay cheap however many keys a reply holds.
using Json = nlohmann::ordered_json;
using ReplyJson = nlohmann::json;

// Replies nest objects and arrays no deeper than this; deeper ones are not read.
constexpr int maxReplyDepth = 16;

// The body, when given, is sent as compact JSON in its own key order.
struct PostArgs {
    QString path;
    std::optional<Json> body;
    std::optional<QString> bearer;
};

bool isLoopbackHost(const QString& host) {
    return host == QLatin1String("127.0.0.1") ||
           host.compare("localhost", Qt::CaseInsensitive) == 0 || host == QLatin1String("::1");
}

std::runtime_error replyError(const char* what) {
    return std::runtime_error(std::string("unusable reply from the support service: ") + what);
}

QString decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw replyError("the body is not UTF-8");
    }
    return text;
}

ReplyJson parseReply(const QByteArray& body) {
    auto result = protocol::parseBoundedJson(
        std::string_view(body.constData(), static_cast<std::size_t>(body.size())), maxReplyDepth);
    if (!result) {
        throw replyError("the body is not JSON");
    }
    return std::move(*result);
}

bool isBidiFormatting(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A reply body as one line of plain text of at most maxErrorBodyChars characters.
QString plainLine(const QString& body) {
    QList<char32_t> kept;
    bool space = false;
    for (const char32_t c : body.toUcs4()) {
        if (isBidiFormatting(c)) {
            continue;
        }
        if (isControl(c) || QChar::isSpace(c)) {
            space = !kept.isEmpty();
            continue;
        }
        if (space) {
            kept.append(U' ');
            space = false;
        }
        kept.append(c);
    }
    if (kept.size() > maxErrorBodyChars) {
        kept.resize(maxErrorBodyChars - 1);
        kept.append(U'\u2026');
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

// One call of the API: the reply's JSON value, or nothing for an empty successful body.
// Throws SessionApiError for a status of 300 or more, detail::HttpFailure when no complete
// reply arrived, std::runtime_error for a body that is not UTF-8 or not JSON.
QCoro::Task<std::optional<ReplyJson>> post(std::shared_ptr<QNetworkAccessManager> client,
                                           QString baseUrl, SessionApiTimeouts timeouts,
                                           PostArgs args) {
    while (baseUrl.endsWith(QLatin1Char('/'))) {
        baseUrl.chop(1);
    }
    QNetworkRequest request(QUrl(baseUrl + args.path));
    if (args.bearer) {
        request.setRawHeader("authorization", "Bearer " + args.bearer->toUtf8());
    }
    std::optional<QByteArray> body;
    if (args.body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
        const std::string text = args.body->dump(-1, ' ', false, Json::error_handler_t::replace);
        body = QByteArray::fromStdString(text);
    } else {
        // An empty POST still states its length, which some servers insist on.
        body = QByteArray();
    }

    const detail::HttpLimits limits{timeouts.connect, timeouts.headers, timeouts.body,
                                    maxReplyBytes};
    // The task is made before it is awaited: g++ 12 destroys temporaries of a co_await
    // operand twice.
    auto exchange = detail::send(*client, std::move(request), "POST", std::move(body), limits);
    const detail::HttpReply reply = co_await std::move(exchange);

    const QString text = decodeUtf8(reply.body);
    if (reply.status >= 300) {
        throw SessionApiError(reply.status, text);
    }
    if (reply.body.isEmpty()) {
        co_return std::nullopt;
    }
    co_return parseReply(reply.body);
}

QString requiredString(const ReplyJson& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw replyError((std::string("no text field \"") + key + "\"").c_str());
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

bool isSecureOrLoopback(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        return true;
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) &&
           isLoopbackHost(url.host());
}

SessionApiError::SessionApiError(int status, QString body)
    : std::runtime_error([&] {
          const QString line = plainLine(body);
          return (line.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                 : QStringLiteral("HTTP %1: %2").arg(status).arg(line))
              .toStdString();
      }()),
      status_(status),
      body_(std::move(body)) {}

QString SessionApiError::toString() const {
    return QString::fromStdString(what());
}

SessionApi::SessionApi(QString baseUrl, SessionApiTimeouts timeouts)
    : baseUrl_(std::move(baseUrl)), timeouts_(timeouts) {
    const QUrl url(baseUrl_, QUrl::StrictMode);
    const bool http =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (!http || !isSecureOrLoopback(url)) {
        throw std::invalid_argument("the API base URL must be https, or http on a loopback host");
    }
    // Calls in flight keep the manager alive after the SessionApi is gone; it goes on a later
    // turn of the event loop, never inside one of its replies' signals.
    client_ = std::shared_ptr<QNetworkAccessManager>(
        new QNetworkAccessManager(), [](QNetworkAccessManager* client) { client->deleteLater(); });
}

SessionApi::~SessionApi() = default;

QCoro::Task<CreatedSession> SessionApi::create() {
    Json body = Json::object();
    body["platform"] = platformName;
    body["appVersion"] = appVersion;
    auto call = post(client_, baseUrl_, timeouts_, PostArgs{"/sessions", std::move(body), {}});
    const std::optional<ReplyJson> reply = co_await std::move(call);
    if (!reply || !reply->is_object()) {
        throw replyError("not a JSON object");
    }
    CreatedSession created{requiredString(*reply, "sessionId"), requiredString(*reply, "code"),
                           requiredString(*reply, "livekitUrl"), requiredString(*reply, "token")};
    const QString expiresAt = requiredString(*reply, "expiresAt");
    if (!QDateTime::fromString(expiresAt, Qt::ISODateWithMs).isValid()) {
        throw replyError("\"expiresAt\" is not a date-time");
    }
    // The room token travels to this URL, under the same rule as the session token.
    const QUrl livekitUrl(created.livekitUrl.trimmed(), QUrl::StrictMode);
    if (!isSecureOrLoopback(livekitUrl)) {
        throw replyError("\"livekitUrl\" must be wss, or ws on a loopback host");
    }
    co_return created;
}

QCoro::Task<> SessionApi::event(CreatedSession session, QString type, EventFields fields) {
    Json body = Json::object();
    body["type"] = type.toStdString();
    if (fields.scope) {
        body["scope"] = fields.scope->toStdString();
    }
    if (fields.reason) {
        body["reason"] = fields.reason->toStdString();
    }
    if (fields.name) {
        body["name"] = fields.name->toStdString();
    }
    if (fields.size) {
        body["size"] = static_cast<std::int64_t>(*fields.size);
    }
    auto call = post(
        client_, baseUrl_, timeouts_,
        PostArgs{"/sessions/" + session.sessionId + "/events", std::move(body), session.token});
    try {
        co_await std::move(call);
    } catch (...) {
        // Events are best effort: a lost one must never disturb the session.
    }
}

QCoro::Task<> SessionApi::end(CreatedSession session) {
    auto call =
        post(client_, baseUrl_, timeouts_,
             PostArgs{"/sessions/" + session.sessionId + "/end", std::nullopt, session.token});
    try {
        co_await std::move(call);
    } catch (...) {
        // The session ends locally whatever the service makes of it.
    }
}

}  // namespace quorva
