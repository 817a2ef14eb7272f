// The few CoreGraphics and CoreFoundation C types the bindings pass by value, and an owning
// handle for objects that are given back with CFRelease.
#pragma once

#include <cstdint>
#include <memory>

namespace quorva::macos {

struct CGPoint {
    double x;
    double y;
};
struct CGSize {
    double width;
    double height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};

using CFTypeRef = const void*;
using CFReleaseFn = void (*)(CFTypeRef);

struct CFReleaser {
    CFReleaseFn release = nullptr;
    void operator()(const void* object) const { release(object); }
};
/// A system object that its creator releases with CFRelease once it is done with it.
using CFPtr = std::unique_ptr<const void, CFReleaser>;

/// An event (CGEventRef): created, given setters, posted and released by one operation.
using EventPtr = std::unique_ptr<void, CFReleaser>;

inline CFPtr adopt(CFTypeRef object, CFReleaseFn release) {
    return CFPtr(object, {release});
}

}  // namespace quorva::macos
