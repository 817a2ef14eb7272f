/*
 * Test helpers: settle() runs five passes of deferred deletions and posted events, then syncs Qt's
 * X display; noUpdate() finishes at once with nothing.
 */
#include "x11_app_settle.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>

namespace quorva::test {

// Five passes, because a deletion or an event can post further work that a single pass would leave
// pending.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        XSync(x11->display(), False);
    }
}

QCoro::Task<std::optional<QString>> noUpdate() {
    co_return std::nullopt;
}

}  // namespace quorva::test
