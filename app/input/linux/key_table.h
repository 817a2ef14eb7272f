// The keys the supporter can press, as X keysyms (the numbers XKB and the desktop portal
// share): one table for every Linux input, so X11 and Wayland press the same keys.
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quorva::linux_keys {

using Keysym = unsigned long;

inline constexpr Keysym controlLeft = 0xffe3;  // XK_Control_L
inline constexpr Keysym shiftLeft = 0xffe1;    // XK_Shift_L

/// A named key and whether Ctrl goes with it.
struct NamedKey {
    Keysym keysym;
    bool control;
};

/// Linux conventions: Home/End move within the line, Ctrl moves and deletes by word.
/// None for a name that is not a key.
std::optional<NamedKey> namedKey(const QString& name);

/// The letter's keysym for a shortcut with Ctrl ("a", "c", "x" or "v"); none otherwise.
std::optional<Keysym> shortcutKeysym(const QString& letter);

/// The keysyms that type `text`, one per character; a CR LF pair is one line break.
/// `complete` is false when a character has no keysym (control characters other than tab
/// and line breaks, lone surrogates); those are left out.
struct TextKeysyms {
    std::vector<Keysym> keysyms;
    bool complete = true;
};
TextKeysyms keysymsForText(const QString& text);

}  // namespace quorva::linux_keys
