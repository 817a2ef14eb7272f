#include "capture_screen_media.h"

#include "screen_capture.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPromise>

#include <thread>

namespace quorva::livekit {

CaptureScreenMedia::CaptureScreenMedia(std::shared_ptr<media::ScreenCapture> capture)
    : capture_(capture ? std::move(capture) : media::ScreenCapture::create()) {}

CaptureScreenMedia::~CaptureScreenMedia() = default;

QCoro::Task<std::vector<CaptureSource>> CaptureScreenMedia::screenSources() {
    // Listing can wait for the person in the system's own dialog (the desktop portal's
    // screen picker): it runs beside the event loop, so that the windows keep painting.
    // The thread holds what it uses, should this task be dropped before it ends.
    QPromise<std::vector<media::CaptureScreen>> promise;
    QFuture<std::vector<media::CaptureScreen>> listed = promise.future();
    promise.start();
    std::thread([capture = capture_, promise = std::move(promise)]() mutable {
        try {
            promise.addResult(capture->screens());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }).detach();
    const std::vector<media::CaptureScreen> screens = co_await listed;  // rethrows its error
    std::vector<CaptureSource> sources;
    for (const media::CaptureScreen& screen : screens) {
        sources.push_back({screen.id, screen.name, screen.geometry, screen.sizePx, screen.primary});
    }
    co_return sources;
}

}  // namespace quorva::livekit
