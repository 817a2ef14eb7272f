#include "input/keep_awake/portal_keep_awake.h"

#include "input/linux/desktop_portal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace quorva {

namespace {

constexpr uint idleFlag = 8;

}  // namespace

PortalKeepAwake::PortalKeepAwake(QDBusConnection bus) : bus_(std::move(bus)) {}

PortalKeepAwake::~PortalKeepAwake() {
    release();
}

void PortalKeepAwake::hold() {
    if (!request_.isEmpty() || !bus_.isConnected()) {
        return;
    }
    // The request's path follows from our bus name and the token, so the inhibition can be
    // closed even before the portal has answered.
    const QString token = QStringLiteral("quorva_keep_awake_%1").arg(++serial_);
    request_ = desktop_portal::requestPath(bus_, token);
    QDBusMessage call = QDBusMessage::createMethodCall(
        desktop_portal::service, desktop_portal::objectPath,
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    call << QString() << idleFlag
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("reason"), QStringLiteral("quorva Support session")}};
    pending_ = std::make_unique<QDBusPendingCallWatcher>(bus_.asyncCall(call));
    QObject::connect(pending_.get(), &QDBusPendingCallWatcher::finished, pending_.get(),
                     [this](QDBusPendingCallWatcher* watcher) {
                         const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                         // No portal, or one without Inhibit: the session runs and the
                         // display may sleep; the next hold asks again.
                         if (reply.isError()) {
                             request_.clear();
                         } else if (reply.value().path() != request_) {
                             // A portal older than handle tokens names its own request.
                             request_ = reply.value().path();
                         }
                         pending_.release()->deleteLater();
                     });
}

void PortalKeepAwake::release() {
    if (request_.isEmpty()) {
        return;
    }
    close();
}

void PortalKeepAwake::close() {
    // An answer still on its way no longer matters: the request is closed by its path.
    pending_.reset();
    bus_.asyncCall(QDBusMessage::createMethodCall(desktop_portal::service, request_,
                                                  QStringLiteral("org.freedesktop.portal.Request"),
                                                  QStringLiteral("Close")));
    request_.clear();
}

}  // namespace quorva
