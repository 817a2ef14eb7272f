/*
 * Lists an X display's screens from its RandR 1.5 monitors and resolves a source id to one of
 * them. listScreens opens its own connection on each call, reads the active monitors and the names
 * of their outputs, drops monitors without a valid area and moves primaries to the front. A
 * display without RandR 1.5, or with no valid monitor, gives one unnamed primary screen covering
 * the root window. findScreen tries monitor names before output names and lets any id match a lone
 * unnamed screen.
 */
#include "x11/x11_screens.h"

#include "media_error.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

namespace quorva::livekit::media::x11 {

namespace {

// Deleters for unique_ptr, so every X and RandR resource is freed on each return path, the early
// fallbacks included.
struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct MonitorsFree {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
struct ResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct XFreeDeleter {
    void operator()(void* memory) const { XFree(memory); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// None gives an empty name; the string from XGetAtomName is released with XFree.
QString atomName(Display* display, Atom atom) {
    if (atom == None) {
        return {};
    }
    const std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
    return name ? QString::fromUtf8(name.get()) : QString();
}

}  // namespace

std::vector<X11Screen> listScreens(const QByteArray& displayName) {
    const DisplayPtr display(
        XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
    if (!display) {
        throw MediaError("cannot open the X display \"" + displayName.toStdString() +
                         "\" to capture the screen");
    }
    const Window root = DefaultRootWindow(display.get());
    const QRect rootArea(0, 0, DisplayWidth(display.get(), DefaultScreen(display.get())),
                         DisplayHeight(display.get(), DefaultScreen(display.get())));

    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors came with RandR 1.5, so an older server or one without the extension takes the
    // root-window fallback.
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase) ||
        !XRRQueryVersion(display.get(), &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return {X11Screen{QString(), {}, rootArea, true}};
    }

    int count = 0;
    const std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(
        XRRGetMonitors(display.get(), root, True, &count));
    // Only output names need the screen resources; if they cannot be read, monitors are still
    // listed, with empty output lists.
    const std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
        XRRGetScreenResourcesCurrent(display.get(), root));
    std::vector<X11Screen> screens;
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors.get()[i];
        X11Screen screen;
        screen.name = atomName(display.get(), monitor.name);
        screen.areaPx = QRect(monitor.x, monitor.y, monitor.width, monitor.height);
        screen.primary = monitor.primary != 0;
        for (int o = 0; resources && o < monitor.noutput; ++o) {
            const std::unique_ptr<XRROutputInfo, OutputInfoFree> output(
                XRRGetOutputInfo(display.get(), resources.get(), monitor.outputs[o]));
            if (output && output->name) {
                // nameLen bounds the copy, so the name is read at its given length.
                screen.outputs.append(QString::fromUtf8(output->name, output->nameLen));
            }
        }
        // QRect::isValid needs a positive width and height, so a monitor of zero size is dropped.
        if (screen.areaPx.isValid()) {
            screens.push_back(std::move(screen));
        }
    }
    if (screens.empty()) {
        return {X11Screen{QString(), {}, rootArea, true}};
    }
    // stable_partition keeps RandR's order within the primary and the other screens: LEFT-1 then a
    // primary RIGHT-1 becomes RIGHT-1, LEFT-1.
    std::stable_partition(screens.begin(), screens.end(),
                          [](const X11Screen& screen) { return screen.primary; });
    return screens;
}

// The returned pointer points into `screens` and is valid only while that vector lives unchanged.
// The empty-name check keeps an empty id from picking an unnamed monitor among several.
const X11Screen* findScreen(const std::vector<X11Screen>& screens, const QString& sourceId) {
    for (const X11Screen& screen : screens) {
        if (!screen.name.isEmpty() && screen.name == sourceId) {
            return &screen;
        }
    }
    for (const X11Screen& screen : screens) {
        if (screen.outputs.contains(sourceId)) {
            return &screen;
        }
    }
    // Without RandR there is one unnamed screen, whatever the enumeration called it.
    if (screens.size() == 1 && screens.front().name.isEmpty()) {
        return &screens.front();
    }
    return nullptr;
}

}  // namespace quorva::livekit::media::x11
