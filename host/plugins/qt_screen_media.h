// The screens as capture sources (one per QScreen, the first is the main display) and the
// first display's size in physical pixels.
#pragma once

#include "platform/screen_media.h"

namespace quorva::host {

class QtScreenMedia final : public ScreenMedia {
public:
    QCoro::Task<std::vector<CaptureSource>> screenSources() override;
    std::optional<QSizeF> firstDisplaySizePx() override;
};

}  // namespace quorva::host
