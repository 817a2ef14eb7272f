#include "overlay_platform.h"

#import <AppKit/AppKit.h>

namespace quorva::host {

Qt::WindowFlags overlayPlatformFlags() {
    return {};
}

// Screen-saver level, on every Space and beside full-screen applications, never taking
// clicks: what Qt's flags cannot say on macOS.
void prepareOverlayWindow(QWidget& window) {
    NSView* view = reinterpret_cast<NSView*>(window.winId());
    NSWindow* native = view.window;
    if (!native)
        return;
    native.level = NSScreenSaverWindowLevel;
    native.collectionBehavior = NSWindowCollectionBehaviorCanJoinAllSpaces |
                                NSWindowCollectionBehaviorStationary |
                                NSWindowCollectionBehaviorFullScreenAuxiliary;
    native.ignoresMouseEvents = YES;
    // Stays visible while another application is active, never becomes key or main.
    native.hidesOnDeactivate = NO;
    if ([native isKindOfClass:[NSPanel class]])
        native.styleMask |= NSWindowStyleMaskNonactivatingPanel;
    native.hasShadow = NO;
    native.opaque = NO;
    native.backgroundColor = NSColor.clearColor;
}

// Front of the window list whether or not the application is active, without activating it.
void orderOverlayFront(QWidget& window) {
    NSView* view = reinterpret_cast<NSView*>(window.winId());
    if (NSWindow* native = view.window)
        [native orderFrontRegardless];
}

// The Qt window floats above the others here; Wayland is not a Mac's.
std::unique_ptr<DotSurface> createDotSurface(int) {
    return nullptr;
}

}  // namespace quorva::host
