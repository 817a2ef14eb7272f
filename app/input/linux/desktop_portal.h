#pragma once

#include <QDBusConnection>
#include <QString>

namespace quorva::desktop_portal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

/// The object path of the request a portal call with `token` as its handle token creates.
/// It follows from the caller's unique bus name alone, so a caller can listen for the
/// answer, or close the request, before the call returns.
inline QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace quorva::desktop_portal
