// ScreenMedia on QGuiApplication's screens.
#include "platform/screen_media.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorva {
namespace {

class QtScreenMedia final : public ScreenMedia {
public:
    // Lists Qt's screens in Qt's order, naming each by name and model; nothing is awaited, so the
    // task completes at once.
    QCoro::Task<std::vector<CaptureSource>> screenSources() override {
        std::vector<CaptureSource> sources;
        for (QScreen* screen : QGuiApplication::screens()) {
            sources.push_back({screen->name(), screen->model()});
        }
        co_return sources;
    }

    std::optional<QSizeF> firstDisplaySizePx() override {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.isEmpty()) {
            return std::nullopt;
        }
        // Qt gives sizes in logical units, so scaling by the device pixel ratio gives device
        // pixels: 1440×900 at ratio 2 becomes 2880×1800.
        return QSizeF(screens.first()->size()) * screens.first()->devicePixelRatio();
    }
};

}  // namespace

std::shared_ptr<ScreenMedia> ScreenMedia::create() {
    return std::make_shared<QtScreenMedia>();
}

}  // namespace quorva
