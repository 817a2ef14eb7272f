// Keeps the display awake on macOS with an IOKit power assertion
// ("PreventUserIdleDisplaySleep", named "quorva Support session"), bound with dlopen.
// Builds on every platform; KeepAwake::create uses it only on macOS. Thread: the Qt main
// thread.
#pragma once

#include "input/keep_awake.h"
#include "input/macos/core_foundation.h"
#include "input/macos/dynamic_library.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorva {

/// Where MacKeepAwake finds the system libraries; tests point them at stand-ins.
struct MacKeepAwakeLibraries {
    std::string ioKit = "/System/Library/Frameworks/IOKit.framework/IOKit";
    std::string coreFoundation =
        "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
};

class MacKeepAwake final : public KeepAwake {
public:
    /// Opens IOKit and CoreFoundation and binds the four functions it uses. Throws
    /// LibraryError when one is missing.
    explicit MacKeepAwake(const MacKeepAwakeLibraries& libraries = {});
    ~MacKeepAwake() override;

    /// Creates the assertion unless one is held; a failure is silent and leaves none held.
    void hold() override;
    /// Releases the assertion if one is held.
    void release() override;

private:
    macos::CFPtr string(const char* utf8);

    DynamicLibrary ioKit_;
    DynamicLibrary coreFoundation_;
    std::int32_t (*create_)(const void*, std::uint32_t, const void*, std::uint32_t*);
    std::int32_t (*release_)(std::uint32_t);
    const void* (*cfString_)(const void*, const char*, std::uint32_t);
    macos::CFReleaseFn cfRelease_;
    std::optional<std::uint32_t> id_;
};

/// A MacKeepAwake on `libraries`, or a keep-awake that does nothing when they cannot be
/// bound. Never throws.
std::unique_ptr<KeepAwake> createMacKeepAwake(const MacKeepAwakeLibraries& libraries = {});

}  // namespace quorva
