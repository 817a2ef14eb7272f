#include "input/keep_awake.h"
#include "input/keep_awake/portal_keep_awake.h"
#include "input/keep_awake/screensaver_keep_awake.h"

#include <QCoreApplication>

#include <array>

namespace quorva {

namespace {

/// Desktops offer one route or the other (KDE both, GNOME only the portal): both are held.
class LinuxKeepAwake final : public KeepAwake {
public:
    LinuxKeepAwake(const QDBusConnection& bus, const QString& applicationName)
        : routes_{std::make_unique<ScreenSaverKeepAwake>(bus, applicationName),
                  std::make_unique<PortalKeepAwake>(bus)} {}

    void hold() override {
        for (const auto& route : routes_) {
            route->hold();
        }
    }
    void release() override {
        for (const auto& route : routes_) {
            route->release();
        }
    }

private:
    std::array<std::unique_ptr<KeepAwake>, 2> routes_;
};

}  // namespace

std::unique_ptr<KeepAwake> KeepAwake::create() {
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        name = QStringLiteral("quorva Support");
    }
    return std::make_unique<LinuxKeepAwake>(QDBusConnection::sessionBus(), name);
}

}  // namespace quorva
