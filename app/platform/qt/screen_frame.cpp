/*
 * Scans Qt's screens in list order; the first whose logical frame shares the given top-left corner
 * wins, whatever its size.
 */
#include "platform/qt/screen_frame.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorva {

QRect logicalScreenFrame(const QRect& desktopGeometry) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().topLeft() == desktopGeometry.topLeft()) {
            return screen->geometry();
        }
    }
    return desktopGeometry;
}

}  // namespace quorva
