#include "plugins/qt_screen_media.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorva::host {

QCoro::Task<std::vector<CaptureSource>> QtScreenMedia::screenSources() {
    std::vector<CaptureSource> sources;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The platform's own name for a screen (on X11 its RandR output) is what the screen
    // capture finds it by.
    for (QScreen* screen : screens)
        sources.push_back(CaptureSource{screen->name(), screen->name()});
    co_return sources;
}

std::optional<QSizeF> QtScreenMedia::firstDisplaySizePx() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return std::nullopt;
    return QSizeF(screens.first()->size()) * screens.first()->devicePixelRatio();
}

}  // namespace quorva::host
