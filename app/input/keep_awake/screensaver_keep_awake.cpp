#include "input/keep_awake/screensaver_keep_awake.h"

#include <QDBusMessage>

namespace quorva {

namespace {

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString reason = QStringLiteral("quorva Support session");
// The call blocks the event loop, so a hung service must not stall the session for long.
constexpr int callTimeoutMs = 2000;

}  // namespace

ScreenSaverKeepAwake::ScreenSaverKeepAwake(QDBusConnection bus, QString applicationName)
    : bus_(std::move(bus)), applicationName_(std::move(applicationName)) {}

ScreenSaverKeepAwake::~ScreenSaverKeepAwake() {
    release();
}

void ScreenSaverKeepAwake::hold() {
    if (cookie_ || !bus_.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
    call << applicationName_ << reason;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, callTimeoutMs);
    // No screen saver service is not an error: the session runs and the display may sleep.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
        reply.arguments().first().canConvert<quint32>()) {
        cookie_ = reply.arguments().first().value<quint32>();
    }
}

void ScreenSaverKeepAwake::release() {
    if (!cookie_) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("UnInhibit"));
    call << *cookie_;
    cookie_.reset();
    bus_.call(call, QDBus::Block, callTimeoutMs);
}

}  // namespace quorva
