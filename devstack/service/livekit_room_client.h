// The support service's hold on rooms of an external LiveKit server: it closes the room
// of a session that ends.
#pragma once

#include "rtc/credentials.h"
#include "rtc/wall_clock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quorva::devstack {

/// Calls the RoomService API of a LiveKit server (Twirp, JSON) with tokens signed by
/// that server's API key and secret. Thread: Qt thread only.
class LiveKitRoomClient : public QObject {
    Q_OBJECT
public:
    /// `serverUrl`: the server's ws://, wss://, http:// or https:// URL.
    LiveKitRoomClient(QUrl serverUrl, ApiCredentials credentials, Clock clock,
                      QObject* parent = nullptr);
    ~LiveKitRoomClient() override;

    /// Deletes the room, which sends its participants away; a room that no longer
    /// exists counts as deleted. roomDeleted() follows.
    void deleteRoom(const QString& room);

    /// The http(s) base the API is called on.
    static QUrl apiBase(QUrl serverUrl);

signals:
    void roomDeleted(const QString& room, bool deleted);

private:
    QUrl base_;
    ApiCredentials credentials_;
    Clock clock_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace quorva::devstack
