/*
 * Closes rooms on a LiveKit server through its Twirp RoomService API. The constructor turns the
 * configured server URL into an http(s) base once. Each deleteRoom call signs its own short-lived
 * token, posts through the owned QNetworkAccessManager, and reports the outcome through
 * roomDeleted when the reply finishes.
 */
#include "service/livekit_room_client.h"

#include "rtc/access_token.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quorva::devstack {

Q_LOGGING_CATEGORY(lcRoomClient, "quorva.devstack.livekit")

namespace {

// Each call signs a fresh token valid for ten minutes from clock_(), well beyond the 10-second
// transfer timeout below.
constexpr std::chrono::minutes tokenLifetime{10};
constexpr int timeoutMs = 10'000;

}  // namespace

LiveKitRoomClient::LiveKitRoomClient(QUrl serverUrl, ApiCredentials credentials, Clock clock,
                                     QObject* parent)
    : QObject(parent),
      base_(apiBase(std::move(serverUrl))),
      credentials_(std::move(credentials)),
      clock_(std::move(clock)),
      network_(std::make_unique<QNetworkAccessManager>()) {}

LiveKitRoomClient::~LiveKitRoomClient() = default;

// Maps ws to http and wss to https, and drops the query and the fragment. It appends a trailing
// slash so that resolved() adds the API path below the existing path instead of replacing its last
// segment. With path "/lk", the call goes to "/lk/twirp/livekit.RoomService/DeleteRoom" rather
// than "/twirp/…".
QUrl LiveKitRoomClient::apiBase(QUrl serverUrl) {
    if (serverUrl.scheme() == u"ws") {
        serverUrl.setScheme(QStringLiteral("http"));
    } else if (serverUrl.scheme() == u"wss") {
        serverUrl.setScheme(QStringLiteral("https"));
    }
    QString path = serverUrl.path();
    if (!path.endsWith(u'/')) {
        path.append(u'/');
    }
    serverUrl.setPath(path);
    serverUrl.setQuery(QString());
    serverUrl.setFragment(QString());
    return serverUrl;
}

void LiveKitRoomClient::deleteRoom(const QString& room) {
    // The claims name only the room being deleted and grant roomCreate. No identity is set.
    AccessClaims claims;
    claims.video.room = room.toStdString();
    claims.video.roomCreate = true;
    const std::string token = signAccessToken(claims, credentials_, clock_(), tokenLifetime);

    QNetworkRequest request(
        base_.resolved(QUrl(QStringLiteral("twirp/livekit.RoomService/DeleteRoom"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
    request.setTransferTimeout(timeoutMs);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("room"), room}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = network_->post(request, body);
    // Using this as the context object drops the connection if the client is destroyed first.
    // deleteLater only runs once control returns to the event loop, so the reply can still be read
    // in this lambda. Without an HTTP response the status reads as 0, which takes the warning
    // branch.
    connect(reply, &QNetworkReply::finished, this, [this, reply, room] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // 404: the room is gone already (its participants left, or it never opened).
        const bool deleted = status == 200 || status == 404;
        if (deleted) {
            qCInfo(lcRoomClient) << "room" << room << "closed on the LiveKit server";
        } else {
            qCWarning(lcRoomClient) << "could not close room" << room
                                    << "on the LiveKit server:" << status << reply->errorString();
        }
        emit roomDeleted(room, deleted);
    });
}

}  // namespace quorva::devstack
