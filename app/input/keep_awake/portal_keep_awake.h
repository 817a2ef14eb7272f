// Keeps the display awake through the desktop portal: org.freedesktop.portal.Inhibit with
// the idle flag, held until its request object is closed. The route that GNOME and KDE
// offer to Wayland (and sandboxed) applications.
#pragma once

#include "input/keep_awake.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

class QDBusPendingCallWatcher;

namespace quorva {

class PortalKeepAwake final : public KeepAwake {
public:
    /// `bus` is the session bus of the portal. Thread: the thread that owns `bus` (the Qt
    /// main thread). No call blocks: the portal answers while the session goes on.
    explicit PortalKeepAwake(QDBusConnection bus);
    ~PortalKeepAwake() override;

    /// Asks the portal to inhibit idleness unless that is held or asked for. Without a
    /// portal nothing happens, and the next hold asks again.
    void hold() override;
    /// Closes the inhibition, also one still being asked for.
    void release() override;

    /// The inhibition's request object while held or asked for; empty otherwise. For tests.
    QString request() const { return request_; }

private:
    void close();

    QDBusConnection bus_;
    unsigned serial_ = 0;
    QString request_;
    std::unique_ptr<QDBusPendingCallWatcher> pending_;
};

}  // namespace quorva
