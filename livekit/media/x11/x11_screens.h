// The screens of an X11 display as RandR monitors: name, outputs and area in pixels.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

namespace quorva::livekit::media::x11 {

struct X11Screen {
    QString name;         ///< the RandR monitor's name
    QStringList outputs;  ///< the names of the outputs that show it
    QRect areaPx;         ///< its place on the root window
    bool primary = false;
};

/// The active monitors of `displayName`, primary first, then in RandR's order. A display
/// without RandR 1.5 lists its root window as one screen named "" (unnamed).
/// Throws MediaError when the display cannot be opened.
std::vector<X11Screen> listScreens(const QByteArray& displayName);

/// The screen that `sourceId` names: a monitor or one of its outputs by name, or the
/// only screen of a display without RandR. None when nothing matches.
const X11Screen* findScreen(const std::vector<X11Screen>& screens, const QString& sourceId);

}  // namespace quorva::livekit::media::x11
