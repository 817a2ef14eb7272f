#include "input/keep_awake.h"
#include "input/keep_awake/screensaver_keep_awake.h"

#include <QCoreApplication>

namespace quorva {

std::unique_ptr<KeepAwake> KeepAwake::create() {
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        name = QStringLiteral("quorva Support");
    }
    return std::make_unique<ScreenSaverKeepAwake>(QDBusConnection::sessionBus(), name);
}

}  // namespace quorva
