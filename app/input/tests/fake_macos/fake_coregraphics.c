/* Stands in for CoreGraphics: the event, display and screen-capture functions. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fake_log.h"

typedef struct {
    double x;
    double y;
} CGPoint;
typedef struct {
    double width;
    double height;
} CGSize;
typedef struct {
    CGPoint origin;
    CGSize size;
} CGRect;

static void* newEvent(void) {
    return fake_get("null_events", 0) != 0 ? NULL : fake_new_handle();
}

uint32_t CGMainDisplayID(void) {
    uint32_t display = (uint32_t)fake_get("display", 1);
    fake_log("CGMainDisplayID -> %u", display);
    return display;
}

/* An answer for one display ("bounds.7.x"), else the answer for every display ("bounds.x"). */
static double perDisplay(const char* group, uint32_t display, const char* field, double fallback) {
    char key[64];
    snprintf(key, sizeof key, "%s.%s", group, field);
    double shared = fake_get(key, fallback);
    snprintf(key, sizeof key, "%s.%u.%s", group, display, field);
    return fake_get(key, shared);
}

CGRect CGDisplayBounds(uint32_t display) {
    CGRect bounds = {{perDisplay("bounds", display, "x", 0), perDisplay("bounds", display, "y", 0)},
                     {perDisplay("bounds", display, "width", 1440),
                      perDisplay("bounds", display, "height", 900)}};
    fake_log("CGDisplayBounds %u", display);
    return bounds;
}

/* "displays.count" displays, numbered by "displays.<i>" (else 1, 2, ...); the error
   "CGGetActiveDisplayList.error" when set. */
int32_t CGGetActiveDisplayList(uint32_t maxDisplays, uint32_t* displays, uint32_t* count) {
    int32_t error = (int32_t)fake_get("CGGetActiveDisplayList.error", 0);
    uint32_t total = (uint32_t)fake_get("displays.count", 1);
    uint32_t given = 0;
    if (displays == NULL) {
        given = total;
    } else {
        for (; given < total && given < maxDisplays; ++given) {
            char key[32];
            snprintf(key, sizeof key, "displays.%u", given);
            displays[given] = (uint32_t)fake_get(key, given + 1);
        }
    }
    if (count != NULL) {
        *count = given;
    }
    fake_log("CGGetActiveDisplayList max=%u -> %d count=%u", maxDisplays, error, given);
    return error;
}

size_t CGDisplayPixelsWide(uint32_t display) {
    fake_log("CGDisplayPixelsWide %u", display);
    return (size_t)perDisplay("pixels", display, "width",
                              perDisplay("bounds", display, "width", 1440));
}

size_t CGDisplayPixelsHigh(uint32_t display) {
    fake_log("CGDisplayPixelsHigh %u", display);
    return (size_t)perDisplay("pixels", display, "height",
                              perDisplay("bounds", display, "height", 900));
}

void* CGEventCreateMouseEvent(void* source, uint32_t type, CGPoint position, uint32_t button) {
    void* event = newEvent();
    fake_log("CGEventCreateMouseEvent source=%s type=%u x=%g y=%g button=%u -> %s",
             fake_name(source), type, position.x, position.y, button, fake_name(event));
    return event;
}

void* CGEventCreateScrollWheelEvent2(void* source, uint32_t units, uint32_t wheelCount,
                                     int32_t wheel1, int32_t wheel2, int32_t wheel3) {
    void* event = newEvent();
    fake_log(
        "CGEventCreateScrollWheelEvent2 source=%s units=%u count=%u wheel1=%d wheel2=%d "
        "wheel3=%d -> %s",
        fake_name(source), units, wheelCount, wheel1, wheel2, wheel3, fake_name(event));
    return event;
}

void* CGEventCreateKeyboardEvent(void* source, uint16_t keyCode, bool down) {
    void* event = newEvent();
    fake_log("CGEventCreateKeyboardEvent source=%s key=%u down=%d -> %s", fake_name(source),
             keyCode, down, fake_name(event));
    return event;
}

void CGEventSetFlags(void* event, uint64_t flags) {
    fake_log("CGEventSetFlags %s flags=%llu", fake_name(event), (unsigned long long)flags);
}

void CGEventSetIntegerValueField(void* event, uint32_t field, int64_t value) {
    fake_log("CGEventSetIntegerValueField %s field=%u value=%lld", fake_name(event), field,
             (long long)value);
}

void CGEventKeyboardSetUnicodeString(void* event, unsigned long length, const uint16_t* units) {
    char text[64] = "";
    int used = 0;
    for (unsigned long i = 0; i < length && used < 48; ++i) {
        used += snprintf(text + used, sizeof text - (unsigned long)used, "%s%04X", i ? "," : "",
                         units[i]);
    }
    fake_log("CGEventKeyboardSetUnicodeString %s length=%lu units=%s", fake_name(event), length,
             text);
}

#ifndef FAKE_WITHOUT_CGEventPost
void CGEventPost(uint32_t tap, void* event) {
    fake_log("CGEventPost tap=%u %s", tap, fake_name(event));
}
#endif

bool CGPreflightScreenCaptureAccess(void) {
    bool answer = fake_get("CGPreflightScreenCaptureAccess", 1) != 0;
    fake_log("CGPreflightScreenCaptureAccess -> %d", answer);
    return answer;
}

bool CGRequestScreenCaptureAccess(void) {
    bool answer = fake_get("CGRequestScreenCaptureAccess", 0) != 0;
    fake_log("CGRequestScreenCaptureAccess -> %d", answer);
    return answer;
}
