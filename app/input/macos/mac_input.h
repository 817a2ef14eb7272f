// Synthesized input on macOS through CoreGraphics, bound at construction with dlopen from
// the system frameworks. Every event is created with no source, posted at the HID event
// tap and released at once. Builds on every platform; DesktopInput::create picks it only
// on macOS. Thread: the Qt main thread.
#pragma once

#include "input/click_counter.h"
#include "input/desktop_input.h"
#include "input/macos/core_foundation.h"
#include "input/macos/dynamic_library.h"

#include <cstdint>
#include <string>

namespace quorva {

/// Where MacInput finds the system libraries; tests point them at stand-ins.
struct MacInputLibraries {
    std::string coreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
    std::string coreFoundation =
        "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
    std::string applicationServices =
        "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
};

class MacInput final : public DesktopInput {
public:
    /// Opens the three libraries and binds every function and value it uses. Throws
    /// LibraryError (a std::runtime_error) when one is missing; nothing stays bound then.
    /// `clock` gives the wall-clock milliseconds that the multi-click window measures.
    explicit MacInput(MethodMessenger* messenger, const MacInputLibraries& libraries = {},
                      WallClockMs clock = systemClockMs);

    void move(double x, double y) override;
    void button(MouseButton button, bool down, double x, double y) override;
    void scroll(double x, double y, double dx, double dy) override;
    bool key(const QString& name) override;
    bool text(const QString& text) override;
    void shortcut(const QString& letter) override;
    /// Preflight; only when that fails, the system's request (which may ask the user).
    bool screenCaptureAllowed() override;
    /// "accessibility_off" while the process is not trusted for accessibility.
    std::optional<QString> unavailableReason() override;
    /// Asks the system to prompt for accessibility unless already trusted.
    QCoro::Task<bool> requestPermission() override;

private:
    macos::CGPoint point(double x, double y);
    void postMouse(std::uint32_t type, std::uint32_t buttonNumber, double x, double y,
                   std::int64_t clickState = 0);
    void keyStroke(std::uint16_t keyCode, std::uint64_t flags = 0);
    void post(macos::EventPtr event);
    macos::EventPtr adoptEvent(void* event) const;

    DynamicLibrary coreGraphics_;
    DynamicLibrary coreFoundation_;
    DynamicLibrary applicationServices_;

    std::uint32_t (*mainDisplay_)();
    macos::CGRect (*bounds_)(std::uint32_t);
    void* (*mouse_)(void*, std::uint32_t, macos::CGPoint, std::uint32_t);
    void* (*scroll_)(void*, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t);
    void* (*keyEvent_)(void*, std::uint16_t, bool);
    void (*setFlags_)(void*, std::uint64_t);
    void (*setInt_)(void*, std::uint32_t, std::int64_t);
    void (*setUnicode_)(void*, unsigned long, const std::uint16_t*);
    void (*post_)(std::uint32_t, void*);
    macos::CFReleaseFn release_;
    unsigned char (*trusted_)();
    bool (*capturePreflight_)();
    bool (*captureRequest_)();
    unsigned char (*trustedPrompt_)(const void*);
    const void* (*cfDictCreate_)(const void*, const void**, const void**, std::intptr_t,
                                 const void*, const void*);
    const void* promptKey_;
    const void* cfTrue_;
    const void* keyCallbacks_;
    const void* valueCallbacks_;

    bool leftDown_ = false;
    bool rightDown_ = false;
    ClickCounter clicks_;
};

}  // namespace quorva
