#include "plugins/qt_screen_media.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorva::host {

QCoro::Task<std::vector<CaptureSource>> QtScreenMedia::screenSources() {
    std::vector<CaptureSource> sources;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i)
        sources.push_back(CaptureSource{QStringLiteral("screen:%1").arg(i), screens[i]->name()});
    co_return sources;
}

std::optional<QSizeF> QtScreenMedia::firstDisplaySizePx() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return std::nullopt;
    return QSizeF(screens.first()->size()) * screens.first()->devicePixelRatio();
}

}  // namespace quorva::host
