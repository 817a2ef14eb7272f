// The size a captured screen is encoded at.
#pragma once

#include <QSize>

namespace quorva::livekit::media {

/// `sourcePx` scaled down to fit within `boundsPx` keeping its aspect ratio, never scaled
/// up, with even sides (4:2:0 video needs them); at least 2 x 2.
QSize fitWithin(QSize sourcePx, QSize boundsPx);

}  // namespace quorva::livekit::media
