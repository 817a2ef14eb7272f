#include "input/linux/key_table.h"

namespace quorva::linux_keys {

namespace {

struct Entry {
    const char* name;
    NamedKey key;
};

constexpr Keysym backSpace = 0xff08;
constexpr Keysym tab = 0xff09;
constexpr Keysym returnKey = 0xff0d;
constexpr Keysym escape = 0xff1b;
constexpr Keysym home = 0xff50;
constexpr Keysym left = 0xff51;
constexpr Keysym up = 0xff52;
constexpr Keysym right = 0xff53;
constexpr Keysym down = 0xff54;
constexpr Keysym end = 0xff57;
constexpr Keysym deleteKey = 0xffff;

constexpr Entry namedKeys[] = {
    {"backspace", {backSpace, false}},
    {"delete", {deleteKey, false}},
    {"enter", {returnKey, false}},
    {"tab", {tab, false}},
    {"escape", {escape, false}},
    {"left", {left, false}},
    {"right", {right, false}},
    {"up", {up, false}},
    {"down", {down, false}},
    {"home", {home, false}},
    {"end", {end, false}},
    {"word_left", {left, true}},
    {"word_right", {right, true}},
    {"word_backspace", {backSpace, true}},
};

constexpr const char* shortcutLetters[] = {"a", "c", "x", "v"};

constexpr Keysym unicodeKeysymBase = 0x1000000;

// The keysym that types `codePoint`, or none for characters that are not typed.
std::optional<Keysym> keysymFor(char32_t codePoint) {
    if (codePoint == '\n' || codePoint == '\r') {
        return returnKey;
    }
    if (codePoint == '\t') {
        return tab;
    }
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0) ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
        return std::nullopt;
    }
    // Latin-1 keysyms equal their code points; everything else has a Unicode keysym.
    return codePoint < 0x100 ? Keysym{codePoint} : unicodeKeysymBase + codePoint;
}

}  // namespace

std::optional<NamedKey> namedKey(const QString& name) {
    for (const Entry& entry : namedKeys) {
        if (name == QLatin1String(entry.name)) {
            return entry.key;
        }
    }
    return std::nullopt;
}

std::optional<Keysym> shortcutKeysym(const QString& letter) {
    for (const char* known : shortcutLetters) {
        if (letter == QLatin1String(known)) {
            return Keysym(known[0]);
        }
    }
    return std::nullopt;
}

TextKeysyms keysymsForText(const QString& text) {
    TextKeysyms result;
    result.keysyms.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (codePoint == '\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            continue;  // one line break, not two
        }
        if (const std::optional<Keysym> keysym = keysymFor(codePoint)) {
            result.keysyms.push_back(*keysym);
        } else {
            result.complete = false;
        }
    }
    return result;
}

}  // namespace quorva::linux_keys
