#include "input/testing/xvfb_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <stdexcept>

namespace quorva::test {

void setMonitor(const QByteArray& displayName, const QString& name, const QRect& area,
                Primary primary, TakesOutput output) {
    struct Closer {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    const std::unique_ptr<Display, Closer> display(XOpenDisplay(displayName.constData()));
    if (!display) {
        throw std::runtime_error("cannot open the test display");
    }
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources =
        output == TakesOutput::yes ? XRRGetScreenResources(d, root) : nullptr;
    const bool withOutput = resources && resources->noutput > 0;
    XRRMonitorInfo* monitor = XRRAllocateMonitor(d, withOutput ? 1 : 0);
    if (withOutput) {
        monitor->outputs[0] = resources->outputs[0];
    }
    if (resources) {
        XRRFreeScreenResources(resources);
    }
    monitor->name = XInternAtom(d, name.toUtf8().constData(), False);
    monitor->x = area.x();
    monitor->y = area.y();
    monitor->width = area.width();
    monitor->height = area.height();
    monitor->mwidth = area.width() / 4;
    monitor->mheight = area.height() / 4;
    monitor->primary = primary == Primary::yes ? True : False;
    monitor->automatic = False;
    XRRSetMonitor(d, root, monitor);
    XRRFreeMonitors(monitor);
    XSync(d, False);
}

}  // namespace quorva::test
