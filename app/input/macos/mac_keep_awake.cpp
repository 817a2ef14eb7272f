#include "input/macos/mac_keep_awake.h"

#include "input/keep_awake/no_keep_awake.h"

namespace quorva {

namespace {

constexpr const char* assertionType = "PreventUserIdleDisplaySleep";
constexpr const char* assertionName = "quorva Support session";
constexpr std::uint32_t assertionLevelOn = 255;
constexpr std::uint32_t utf8Encoding = 0x08000100;

}  // namespace

MacKeepAwake::MacKeepAwake(const MacKeepAwakeLibraries& libraries)
    : ioKit_(libraries.ioKit),
      coreFoundation_(libraries.coreFoundation),
      create_(ioKit_.function<decltype(create_)>("IOPMAssertionCreateWithName")),
      release_(ioKit_.function<decltype(release_)>("IOPMAssertionRelease")),
      cfString_(coreFoundation_.function<decltype(cfString_)>("CFStringCreateWithCString")),
      cfRelease_(coreFoundation_.function<decltype(cfRelease_)>("CFRelease")) {}

MacKeepAwake::~MacKeepAwake() {
    release();
}

macos::CFPtr MacKeepAwake::string(const char* utf8) {
    return macos::adopt(cfString_(nullptr, utf8, utf8Encoding), cfRelease_);
}

void MacKeepAwake::hold() {
    if (id_) {
        return;
    }
    macos::CFPtr type = string(assertionType);
    macos::CFPtr name = string(assertionName);
    std::uint32_t id = 0;
    if (create_(type.get(), assertionLevelOn, name.get(), &id) == 0) {
        id_ = id;
    }
    // Both strings go back whatever the outcome, the type first.
    type.reset();
    name.reset();
}

void MacKeepAwake::release() {
    if (id_) {
        release_(*id_);
    }
    id_.reset();
}

std::unique_ptr<KeepAwake> createMacKeepAwake(const MacKeepAwakeLibraries& libraries) {
    try {
        return std::make_unique<MacKeepAwake>(libraries);
    } catch (const LibraryError&) {
        // Sessions run without it; the display may then sleep.
        return std::make_unique<NoKeepAwake>();
    }
}

}  // namespace quorva
