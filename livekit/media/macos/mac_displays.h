// The displays of a Mac as capture screens, read from CoreGraphics (bound with dlopen, so it
// builds everywhere and is tested against a stand-in library). Thread: any.
#pragma once

#include "screen_capture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorva::livekit::media {

class MacDisplays {
public:
    static constexpr const char* coreGraphicsPath =
        "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

    /// Binds CoreGraphics at `path`. Throws MediaError when it or a function is missing.
    explicit MacDisplays(const std::string& path = coreGraphicsPath);

    /// True when this process may record the screen (the preflight, which never asks).
    bool captureAllowed() const;
    /// The active displays, the main display first, each with its display number as id;
    /// none while screen recording is not allowed.
    std::vector<CaptureScreen> screens() const;
    /// The position of display `id` in the system's list of active displays (the index
    /// AVFoundation counts screens by), or none.
    std::optional<int> indexOf(const QString& id) const;

private:
    struct CGPoint {
        double x, y;
    };
    struct CGSize {
        double width, height;
    };
    struct CGRect {
        CGPoint origin;
        CGSize size;
    };
    struct Closer {
        void operator()(void* handle) const;
    };

    std::vector<std::uint32_t> activeDisplays() const;

    std::unique_ptr<void, Closer> library_;
    bool (*preflight_)();
    std::int32_t (*activeList_)(std::uint32_t, std::uint32_t*, std::uint32_t*);
    std::uint32_t (*mainDisplay_)();
    CGRect (*bounds_)(std::uint32_t);
    std::size_t (*pixelsWide_)(std::uint32_t);
    std::size_t (*pixelsHigh_)(std::uint32_t);
};

}  // namespace quorva::livekit::media
