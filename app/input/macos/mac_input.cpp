#include "input/macos/mac_input.h"

#include <array>
#include <cmath>

namespace quorva {

namespace {

// CoreGraphics event types.
constexpr std::uint32_t leftMouseDown = 1;
constexpr std::uint32_t leftMouseUp = 2;
constexpr std::uint32_t rightMouseDown = 3;
constexpr std::uint32_t rightMouseUp = 4;
constexpr std::uint32_t mouseMoved = 5;
constexpr std::uint32_t leftMouseDragged = 6;
constexpr std::uint32_t rightMouseDragged = 7;

constexpr std::uint32_t leftButtonNumber = 0;
constexpr std::uint32_t rightButtonNumber = 1;
constexpr std::uint32_t mouseEventClickState = 1;  // integer field of a mouse event
constexpr std::uint32_t hidEventTap = 0;
constexpr std::uint32_t scrollUnitPixel = 0;

constexpr std::uint64_t commandFlag = 0x100000;
constexpr std::uint64_t optionFlag = 0x80000;

struct NamedKey {
    const char* name;
    std::uint16_t keyCode;
    std::uint64_t flags;
};

constexpr NamedKey namedKeys[] = {
    {"backspace", 51, 0},
    {"delete", 117, 0},
    {"enter", 36, 0},
    {"tab", 48, 0},
    {"escape", 53, 0},
    {"left", 123, 0},
    {"right", 124, 0},
    {"up", 126, 0},
    {"down", 125, 0},
    {"home", 123, commandFlag},
    {"end", 124, commandFlag},
    {"word_left", 123, optionFlag},
    {"word_right", 124, optionFlag},
    {"word_backspace", 51, optionFlag},
};

struct ShortcutKey {
    const char* letter;
    std::uint16_t keyCode;
};

constexpr ShortcutKey shortcutKeys[] = {{"a", 0}, {"c", 8}, {"x", 7}, {"v", 9}};

// Rounds halves away from zero, as the wheel deltas need.
std::int32_t roundDelta(double pixels) {
    return static_cast<std::int32_t>(std::lround(pixels));
}

template <typename Function>
Function bind(const DynamicLibrary& library, const char* name) {
    return library.function<Function>(name);
}

const void* storedPointer(const DynamicLibrary& library, const char* name) {
    return *static_cast<const void* const*>(library.symbol(name));
}

}  // namespace

MacInput::MacInput(MethodMessenger* messenger, const MacInputLibraries& libraries,
                   WallClockMs clock)
    : DesktopInput(messenger),
      coreGraphics_(libraries.coreGraphics),
      coreFoundation_(libraries.coreFoundation),
      applicationServices_(libraries.applicationServices),
      mainDisplay_(bind<decltype(mainDisplay_)>(coreGraphics_, "CGMainDisplayID")),
      bounds_(bind<decltype(bounds_)>(coreGraphics_, "CGDisplayBounds")),
      mouse_(bind<decltype(mouse_)>(coreGraphics_, "CGEventCreateMouseEvent")),
      scroll_(bind<decltype(scroll_)>(coreGraphics_, "CGEventCreateScrollWheelEvent2")),
      keyEvent_(bind<decltype(keyEvent_)>(coreGraphics_, "CGEventCreateKeyboardEvent")),
      setFlags_(bind<decltype(setFlags_)>(coreGraphics_, "CGEventSetFlags")),
      setInt_(bind<decltype(setInt_)>(coreGraphics_, "CGEventSetIntegerValueField")),
      setUnicode_(bind<decltype(setUnicode_)>(coreGraphics_, "CGEventKeyboardSetUnicodeString")),
      post_(bind<decltype(post_)>(coreGraphics_, "CGEventPost")),
      release_(bind<decltype(release_)>(coreFoundation_, "CFRelease")),
      trusted_(bind<decltype(trusted_)>(applicationServices_, "AXIsProcessTrusted")),
      capturePreflight_(
          bind<decltype(capturePreflight_)>(coreGraphics_, "CGPreflightScreenCaptureAccess")),
      captureRequest_(
          bind<decltype(captureRequest_)>(coreGraphics_, "CGRequestScreenCaptureAccess")),
      trustedPrompt_(
          bind<decltype(trustedPrompt_)>(applicationServices_, "AXIsProcessTrustedWithOptions")),
      cfDictCreate_(bind<decltype(cfDictCreate_)>(coreFoundation_, "CFDictionaryCreate")),
      promptKey_(storedPointer(applicationServices_, "kAXTrustedCheckOptionPrompt")),
      cfTrue_(storedPointer(coreFoundation_, "kCFBooleanTrue")),
      keyCallbacks_(coreFoundation_.symbol("kCFTypeDictionaryKeyCallBacks")),
      valueCallbacks_(coreFoundation_.symbol("kCFTypeDictionaryValueCallBacks")),
      clicks_(std::move(clock)) {}

macos::EventPtr MacInput::adoptEvent(void* event) const {
    return macos::EventPtr(event, {release_});
}

void MacInput::post(macos::EventPtr event) {
    post_(hidEventTap, event.get());
    // `event` is released here, right after posting.
}

macos::CGPoint MacInput::point(double x, double y) {
    // Asked at every event, so a change of the main display applies from the next one on.
    const macos::CGRect bounds = bounds_(mainDisplay_());
    return {bounds.origin.x + x * bounds.size.width, bounds.origin.y + y * bounds.size.height};
}

void MacInput::postMouse(std::uint32_t type, std::uint32_t buttonNumber, double x, double y,
                         std::int64_t clickState) {
    const macos::CGPoint position = point(x, y);
    macos::EventPtr event = adoptEvent(mouse_(nullptr, type, position, buttonNumber));
    if (!event) {
        return;
    }
    if (clickState > 0) {
        setInt_(event.get(), mouseEventClickState, clickState);
    }
    post(std::move(event));
}

void MacInput::move(double x, double y) {
    const std::uint32_t type =
        leftDown_ ? leftMouseDragged : (rightDown_ ? rightMouseDragged : mouseMoved);
    // Chosen apart from the type: with both buttons held this is a left drag naming button 1.
    const std::uint32_t buttonNumber = rightDown_ ? rightButtonNumber : leftButtonNumber;
    postMouse(type, buttonNumber, x, y);
}

void MacInput::button(MouseButton button, bool down, double x, double y) {
    const bool left = button == MouseButton::left;
    (left ? leftDown_ : rightDown_) = down;
    if (down) {
        clicks_.press();
    }
    const std::uint32_t type =
        left ? (down ? leftMouseDown : leftMouseUp) : (down ? rightMouseDown : rightMouseUp);
    postMouse(type, left ? leftButtonNumber : rightButtonNumber, x, y, clicks_.clicks());
}

void MacInput::scroll(double x, double y, double dx, double dy) {
    move(x, y);
    // A positive dy from the supporter is a negative wheel delta, and so is a positive dx.
    macos::EventPtr event =
        adoptEvent(scroll_(nullptr, scrollUnitPixel, 2, -roundDelta(dy), -roundDelta(dx), 0));
    if (event) {
        post(std::move(event));
    }
}

void MacInput::keyStroke(std::uint16_t keyCode, std::uint64_t flags) {
    for (const bool down : {true, false}) {
        macos::EventPtr event = adoptEvent(keyEvent_(nullptr, keyCode, down));
        if (!event) {
            continue;
        }
        setFlags_(event.get(), flags);
        post(std::move(event));
    }
}

bool MacInput::key(const QString& name) {
    for (const NamedKey& named : namedKeys) {
        if (name == QLatin1String(named.name)) {
            keyStroke(named.keyCode, named.flags);
            return true;
        }
    }
    return false;
}

void MacInput::shortcut(const QString& letter) {
    for (const ShortcutKey& shortcut : shortcutKeys) {
        if (letter == QLatin1String(shortcut.letter)) {
            keyStroke(shortcut.keyCode, commandFlag);
            return;
        }
    }
}

bool MacInput::text(const QString& text) {
    std::array<std::uint16_t, 2> units{};
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = text[i].unicode();
        // A high surrogate pairs only with a low one; anything else goes alone, so a stray
        // surrogate cannot swallow the character after it.
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < length &&
                          QChar::isLowSurrogate(text[i + 1].unicode());
        units[0] = unit;
        unsigned long unitCount = 1;
        if (pair) {
            units[1] = text[i + 1].unicode();
            unitCount = 2;
            ++i;
        }
        for (const bool down : {true, false}) {
            macos::EventPtr event = adoptEvent(keyEvent_(nullptr, 0, down));
            if (!event) {
                continue;
            }
            setUnicode_(event.get(), unitCount, units.data());
            post(std::move(event));
        }
    }
    return true;
}

bool MacInput::screenCaptureAllowed() {
    if (capturePreflight_()) {
        return true;
    }
    return captureRequest_();
}

std::optional<QString> MacInput::unavailableReason() {
    if (trusted_() != 0) {
        return std::nullopt;
    }
    return QStringLiteral("accessibility_off");
}

QCoro::Task<bool> MacInput::requestPermission() {
    if (trusted_() != 0) {
        co_return true;
    }
    std::array<const void*, 1> keys{promptKey_};
    std::array<const void*, 1> values{cfTrue_};
    macos::CFPtr options = macos::adopt(
        cfDictCreate_(nullptr, keys.data(), values.data(), 1, keyCallbacks_, valueCallbacks_),
        release_);
    const bool trusted = trustedPrompt_(options.get()) != 0;
    options.reset();
    co_return trusted;
}

}  // namespace quorva
