/* The application a supporter clicks in during bench_control-latency: one small window at a
 * given place whose whole area turns light on a button press and dark on the next. It has
 * no toolkit, so what it adds to the latency is one repaint. Prints "ready" once the window
 * is on the screen, then runs until killed.
 *   control_latency_window <x> <y> <width> <height>     (DISPLAY names the server) */
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>

static const unsigned long kDark = 0x303030;
static const unsigned long kLight = 0xd0d0d0;

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: control_latency_window <x> <y> <width> <height>\n");
        return 2;
    }
    const int x = atoi(argv[1]);
    const int y = atoi(argv[2]);
    const int width = atoi(argv[3]);
    const int height = atoi(argv[4]);
    if (width <= 0 || height <= 0) {
        fprintf(stderr, "the window needs a size\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    /* Placed where asked with no window manager to move it. */
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = kDark;
    attributes.event_mask = ExposureMask | ButtonPressMask;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height,
                      0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    int light = 0;
    int ready = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && !ready) {
            ready = 1;
            printf("ready\n");
            fflush(stdout);
        } else if (event.type == ButtonPress) {
            light = !light;
            XSetWindowBackground(display, window, light ? kLight : kDark);
            XClearWindow(display, window);
            XFlush(display);
        }
    }
}
