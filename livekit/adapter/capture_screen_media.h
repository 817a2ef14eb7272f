// The session's screen sources (app/platform/screen_media.h) as the room client's screen
// capture lists them, so every id is one that the capture accepts.
#pragma once

#include "platform/screen_media.h"

#include <memory>

namespace quorva::livekit {

namespace media {
class ScreenCapture;
}

class CaptureScreenMedia final : public quorva::ScreenMedia {
public:
    /// Lists the screens of `capture`; null: the platform's own capture.
    explicit CaptureScreenMedia(std::shared_ptr<media::ScreenCapture> capture = nullptr);
    ~CaptureScreenMedia() override;
    /// Throws media::MediaError when the display system cannot be reached.
    QCoro::Task<std::vector<CaptureSource>> screenSources() override;

private:
    std::shared_ptr<media::ScreenCapture> capture_;
};

}  // namespace quorva::livekit
