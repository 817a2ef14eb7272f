// Keeps the display awake on a Linux desktop through the freedesktop screen saver
// service: org.freedesktop.ScreenSaver Inhibit / UnInhibit on the D-Bus session bus.
#pragma once

#include "input/keep_awake.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace quorva {

class ScreenSaverKeepAwake final : public KeepAwake {
public:
    /// `bus` is the session bus to talk to; `applicationName` is what the desktop shows as
    /// the inhibitor. Thread: the thread that owns `bus` (the Qt main thread).
    ScreenSaverKeepAwake(QDBusConnection bus, QString applicationName);
    ~ScreenSaverKeepAwake() override;

    /// Inhibits the screen saver if not yet inhibited. Without a bus or a screen saver
    /// service nothing happens, and the next hold tries again.
    void hold() override;
    /// Lifts the inhibition if one is held.
    void release() override;

private:
    QDBusConnection bus_;
    QString applicationName_;
    std::optional<quint32> cookie_;
};

}  // namespace quorva
