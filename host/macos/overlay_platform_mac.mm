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
    native.hasShadow = NO;
    native.opaque = NO;
    native.backgroundColor = NSColor.clearColor;
}

}  // namespace quorva::host
