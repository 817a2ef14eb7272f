// The window manager of the main window: size, place, always-on-top, focus, showing and
// the close request. Every operation is asynchronous; the Qt implementation completes at
// once, the fake of the tests when the test lets it.
// Thread: the Qt main thread. Operations report failures by throwing std::runtime_error.
#pragma once

#include <qcoro/qcorotask.h>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace quorva {

enum class WindowAlignment { topRight, center };

enum class Placement { keep, centered };

/// What the window looks like when it is first shown.
struct WindowOptions {
    QSizeF size;
    Placement placement = Placement::keep;
    QSizeF minimumSize;
    QString title;
};

/// Told when the user asks to close the window while close is prevented.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() = 0;
};

class WindowService {
public:
    virtual ~WindowService() = default;

    /// Completes when the later operations reach the main window.
    virtual QCoro::Task<> ensureInitialized() = 0;
    /// Applies `options`; completes when the window is ready to be shown.
    virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options) = 0;
    /// Makes the window visible, restoring it if minimised.
    virtual QCoro::Task<> show() = 0;
    /// Brings the window to the front with the keyboard focus.
    virtual QCoro::Task<> focus() = 0;
    /// `listener` must stay alive until removed.
    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
    /// While on, the close button calls onWindowClose of every listener instead of closing.
    virtual QCoro::Task<> setPreventClose(bool on) = 0;
    virtual QCoro::Task<> setAlwaysOnTop(bool on) = 0;
    /// Size in logical points.
    virtual QCoro::Task<> setSize(QSizeF size) = 0;
    /// Places the window at the top-right corner or the centre of its screen.
    virtual QCoro::Task<> setAlignment(WindowAlignment alignment) = 0;
    virtual QCoro::Task<> center() = 0;
    /// The window's frame in logical points, origin at the main screen's top-left corner.
    virtual QCoro::Task<QRectF> getBounds() = 0;
    /// Closes the window for good, whatever prevent-close says.
    virtual QCoro::Task<> destroy() = 0;
};

}  // namespace quorva
