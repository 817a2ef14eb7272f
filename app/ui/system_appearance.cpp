/*
 * Tracks whether the desktop is light or dark. It starts from the lightness of the palette's
 * window colour. When a session D-Bus is connected, it subscribes to the portal's SettingChanged
 * signal and sends an asynchronous Read of the color-scheme key. Both the reply and later signals
 * pass through fromColorScheme and set, which emits changed only when the brightness differs.
 */
#include "ui/system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

using namespace Qt::Literals::StringLiterals;

namespace quorva {

namespace {
const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceGroup = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;

// The portal wraps the value in one or two variants depending on its version.
uint unwrapColorScheme(QVariant value) {
    // Strips any depth of nested QDBusVariant wrappers; a value that is not numeric ends as 0 from
    // toUInt, which fromColorScheme treats as no preference.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}
}  // namespace

SystemAppearance::SystemAppearance(QObject* parent) : QObject(parent), brightness_(fromPalette()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus, the palette guess stays for the object's lifetime.
    if (!bus.isConnected())
        return;
    bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << appearanceGroup << colorSchemeKey;
    // Asked without waiting, so a missing or slow portal never delays the first window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    // The 2000 ms timeout bounds the wait; with `this` as the connection context, the lambda does
    // not run after this object is destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                // deleteLater defers freeing the watcher until control is back in the event loop,
                // because the watcher is still emitting finished.
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                // An error reply, including a timeout, or an empty argument list leaves the
                // current brightness unchanged.
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return;
                set(fromColorScheme(unwrapColorScheme(reply.arguments().first()), fromPalette()));
            });
}

Brightness SystemAppearance::fromColorScheme(uint colorScheme, Brightness fallback) {
    switch (colorScheme) {
        case 1:
            return Brightness::dark;
        case 2:
            return Brightness::light;
        default:
            return fallback;
    }
}

void SystemAppearance::onSettingChanged(const QString& group, const QString& key,
                                        const QDBusVariant& value) {
    if (group == appearanceGroup && key == colorSchemeKey)
        set(fromColorScheme(unwrapColorScheme(value.variant()), fromPalette()));
}

void SystemAppearance::set(Brightness brightness) {
    // Equal values are dropped, so handlers such as SupportApp::applyTheme run only on a real
    // change.
    if (brightness == brightness_)
        return;
    brightness_ = brightness;
    emit changed();
}

Brightness SystemAppearance::fromPalette() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // HSL lightness runs from 0 to 255; for example, a window colour of lightness 53 reads as dark
    // and 240 as light.
    return window.lightness() < 128 ? Brightness::dark : Brightness::light;
}

}  // namespace quorva
