// The screens that can be captured and the size of the first display.
// Thread: the Qt main thread.
#pragma once

#include <qcoro/qcorotask.h>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace quorva {

struct CaptureSource {
    QString id;
    QString name;
};

class ScreenMedia {
public:
    virtual ~ScreenMedia() = default;
    /// The system's capture sources of the whole-screen kind (no windows). Throws on failure.
    virtual QCoro::Task<std::vector<CaptureSource>> screenSources() = 0;
    /// The first display's size in physical pixels, or none without a display.
    virtual std::optional<QSizeF> firstDisplaySizePx() = 0;

    /// The screens Qt knows (needs a QGuiApplication): one source per QScreen, its id the
    /// screen's name, which the room client's screen capture must understand.
    static std::shared_ptr<ScreenMedia> create();
};

}  // namespace quorva
