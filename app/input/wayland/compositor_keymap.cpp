#include "input/wayland/compositor_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <memory>
#include <string>

namespace quorva {

namespace {

struct DisplayClose {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDestroy {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct SeatDestroy {
    void operator()(wl_seat* seat) const { wl_seat_destroy(seat); }
};
struct KeyboardDestroy {
    void operator()(wl_keyboard* keyboard) const { wl_keyboard_destroy(keyboard); }
};
struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

/// What the compositor's events fill in.
struct Found {
    std::unique_ptr<wl_seat, SeatDestroy> seat;
    bool keyboard = false;
    bool capabilitiesKnown = false;
    std::string keymap;
    bool keymapKnown = false;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* found = static_cast<Found*>(data);
    if (!found->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        found->seat.reset(
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
    }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

void onCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    auto* found = static_cast<Found*>(data);
    found->keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    found->capabilitiesKnown = true;
}
void onName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{onCapabilities, onName};

void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* found = static_cast<Found*>(data);
    found->keymapKnown = true;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The map is a string whose size counts its closing NUL.
            found->keymap.assign(static_cast<const char*>(mapped),
                                 strnlen(static_cast<const char*>(mapped), size));
            munmap(mapped, size);
        }
    }
    close(fd);
}
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener{onKeymap, onEnter,     onLeave,
                                            onKey,    onModifiers, onRepeat};

}  // namespace

std::optional<CompositorKeymap> CompositorKeymap::read() {
    const std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(nullptr));
    if (!display) {
        return std::nullopt;
    }
    Found found;
    const std::unique_ptr<wl_registry, RegistryDestroy> registry(
        wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &registryListener, &found);
    if (wl_display_roundtrip(display.get()) < 0 || !found.seat) {
        return std::nullopt;
    }
    wl_seat_add_listener(found.seat.get(), &seatListener, &found);
    while (!found.capabilitiesKnown) {
        if (wl_display_roundtrip(display.get()) < 0) {
            return std::nullopt;
        }
    }
    if (!found.keyboard) {
        return std::nullopt;
    }
    const std::unique_ptr<wl_keyboard, KeyboardDestroy> keyboard(
        wl_seat_get_keyboard(found.seat.get()));
    wl_keyboard_add_listener(keyboard.get(), &keyboardListener, &found);
    while (!found.keymapKnown) {
        if (wl_display_roundtrip(display.get()) < 0) {
            return std::nullopt;
        }
    }
    if (found.keymap.empty()) {
        return std::nullopt;
    }

    const std::unique_ptr<xkb_context, ContextUnref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) {
        return std::nullopt;
    }
    const std::unique_ptr<xkb_keymap, KeymapUnref> keymap(
        xkb_keymap_new_from_string(context.get(), found.keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return std::nullopt;
    }
    std::unordered_set<linux_keys::Keysym> keysyms;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), key);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels =
                xkb_keymap_num_levels_for_key(keymap.get(), key, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms);
                for (int i = 0; i < count; ++i) {
                    keysyms.insert(syms[i]);
                }
            }
        }
    }
    return CompositorKeymap(std::move(keysyms));
}

}  // namespace quorva
