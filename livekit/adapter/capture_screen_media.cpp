#include "capture_screen_media.h"

#include "screen_capture.h"

namespace quorva::livekit {

CaptureScreenMedia::CaptureScreenMedia(std::shared_ptr<media::ScreenCapture> capture)
    : capture_(capture ? std::move(capture) : media::ScreenCapture::create()) {}

CaptureScreenMedia::~CaptureScreenMedia() = default;

QCoro::Task<std::vector<CaptureSource>> CaptureScreenMedia::screenSources() {
    std::vector<CaptureSource> sources;
    for (const media::CaptureScreen& screen : capture_->screens()) {
        sources.push_back({screen.id, screen.name, screen.geometry, screen.sizePx, screen.primary});
    }
    co_return sources;
}

}  // namespace quorva::livekit
