// The keysyms of the Wayland compositor's current keyboard map: the map it hands its
// clients, which is also the one it types synthesized keysyms with. A compositor that
// finds no key for a keysym drops it (mutter does so without a word), so text is checked
// against this map first.
#pragma once

#include "input/linux/key_table.h"

#include <optional>
#include <unordered_set>

namespace quorva {

class CompositorKeymap {
public:
    /// Reads the map from the compositor of WAYLAND_DISPLAY. Nothing when there is none or
    /// it offers no keyboard. Takes a few round trips to the compositor.
    static std::optional<CompositorKeymap> read();

    /// A map of just `keysyms`, for tests.
    explicit CompositorKeymap(std::unordered_set<linux_keys::Keysym> keysyms)
        : keysyms_(std::move(keysyms)) {}

    /// Whether some key of the map, at some level, gives `keysym`.
    bool has(linux_keys::Keysym keysym) const { return keysyms_.contains(keysym); }

private:
    std::unordered_set<linux_keys::Keysym> keysyms_;
};

}  // namespace quorva
