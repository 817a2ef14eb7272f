/*
 * Reads the Mac's active displays through CoreGraphics functions that are looked up at run time.
 * The constructor binds every function or throws. activeDisplays() returns the system's order.
 * screens() adds geometry, pixel size and a main flag, then moves the main display first.
 * indexOf() keeps the system order that AVFoundation counts by.
 */
#include "macos/mac_displays.h"

#include "media_error.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quorva::livekit::media {

namespace {

// CoreGraphics reports success as this error code.
constexpr std::int32_t cgSuccess = 0;

}  // namespace

void MacDisplays::Closer::operator()(void* handle) const {
    dlclose(handle);
}

MacDisplays::MacDisplays(const std::string& path)
    : library_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!library_) {
        throw MediaError("cannot open " + path);
    }
    // A throw here still closes the library, because library_ is already constructed and its
    // deleter runs as the constructor unwinds.
    auto bind = [this, &path](auto& function, const char* name) {
        void* symbol = dlsym(library_.get(), name);
        if (!symbol) {
            throw MediaError(path + " has no " + name);
        }
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    bind(preflight_, "CGPreflightScreenCaptureAccess");
    bind(activeList_, "CGGetActiveDisplayList");
    bind(mainDisplay_, "CGMainDisplayID");
    bind(bounds_, "CGDisplayBounds");
    bind(pixelsWide_, "CGDisplayPixelsWide");
    bind(pixelsHigh_, "CGDisplayPixelsHigh");
}

bool MacDisplays::captureAllowed() const {
    return preflight_();
}

std::vector<std::uint32_t> MacDisplays::activeDisplays() const {
    std::uint32_t count = 0;
    // This first call passes no array and only asks how many displays there are.
    if (activeList_(0, nullptr, &count) != cgSuccess || count == 0) {
        return {};
    }
    std::vector<std::uint32_t> displays(count);
    if (activeList_(count, displays.data(), &count) != cgSuccess) {
        return {};
    }
    // The list can change between the two calls. If fewer displays come back, for example 3 and
    // then 2, the vector shrinks to 2.
    displays.resize(std::min<std::size_t>(count, displays.size()));
    return displays;
}

std::vector<CaptureScreen> MacDisplays::screens() const {
    // Without the permission the system still lists the displays, but a capture would
    // only show the desktop's background.
    if (!captureAllowed()) {
        return {};
    }
    const std::uint32_t main = mainDisplay_();
    std::vector<CaptureScreen> result;
    for (const std::uint32_t display : activeDisplays()) {
        const CGRect bounds = bounds_(display);
        const QRect geometry(static_cast<int>(std::lround(bounds.origin.x)),
                             static_cast<int>(std::lround(bounds.origin.y)),
                             static_cast<int>(std::lround(bounds.size.width)),
                             static_cast<int>(std::lround(bounds.size.height)));
        const QString id = QString::number(display);
        result.push_back(
            {id, QStringLiteral("Display ") + id, geometry,
             QSize(static_cast<int>(pixelsWide_(display)), static_cast<int>(pixelsHigh_(display))),
             display == main});
    }
    // The main display comes first and the rest keep system order; indexOf() does not depend on
    // this order.
    std::stable_partition(result.begin(), result.end(),
                          [](const CaptureScreen& screen) { return screen.primary; });
    return result;
}

std::optional<int> MacDisplays::indexOf(const QString& id) const {
    bool numeric = false;
    // Ids that do not parse as an unsigned number give none.
    const std::uint32_t wanted = id.toUInt(&numeric);
    if (!numeric) {
        return std::nullopt;
    }
    const std::vector<std::uint32_t> displays = activeDisplays();
    const auto it = std::find(displays.begin(), displays.end(), wanted);
    if (it == displays.end()) {
        return std::nullopt;
    }
    return static_cast<int>(it - displays.begin());
}

}  // namespace quorva::livekit::media
