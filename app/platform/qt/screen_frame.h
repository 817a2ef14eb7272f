// Where a screen of the capture's list lies in Qt's coordinates.
#pragma once

#include <QRect>

namespace quorva {

/// The frame, in Qt's logical coordinates, of the screen at `desktopGeometry` (a
/// CaptureSource::geometry: X11 pixels, macOS points). Qt keeps a screen's top-left corner
/// and divides its size by the device pixel ratio where it scales, so the screen is found by
/// its corner; without a match the geometry is taken as it is. Needs a QGuiApplication.
QRect logicalScreenFrame(const QRect& desktopGeometry);

}  // namespace quorva
