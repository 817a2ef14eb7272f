// The media elements a session needs that this system lacks.
#pragma once

#include <QStringList>

namespace quorva::host {

/// One line per missing GStreamer element, naming it and the package that provides it;
/// empty when everything is there or the build has no room client.
QStringList missingMediaElements();

}  // namespace quorva::host
