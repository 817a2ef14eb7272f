// The screens that can be shared, as the screen capture lists them: the capture is the one
// owner of screen ids, so an id from here is one the room client's capture accepts.
// Thread: the Qt main thread.
#pragma once

#include <qcoro/qcorotask.h>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace quorva {

struct CaptureSource {
    QString id;
    QString name;
    /// The screen's place on the desktop: X11 pixels, macOS points (CoreGraphics' global
    /// display coordinates). Normalized positions of the shared screen map onto it.
    QRect geometry;
    /// Its size in physical pixels.
    QSize sizePx;
    bool primary = false;
    bool operator==(const CaptureSource&) const = default;
};

class ScreenMedia {
public:
    virtual ~ScreenMedia() = default;
    /// The system's capture sources of the whole-screen kind (no windows), the primary
    /// screen first; none when the system does not allow recording the screen.
    /// Throws on failure.
    virtual QCoro::Task<std::vector<CaptureSource>> screenSources() = 0;
};

}  // namespace quorva
