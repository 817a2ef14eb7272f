/*
 * A DesktopInput that does nothing. Pointer, scroll and shortcut calls are dropped, key and text
 * return false, capture counts as allowed, permission is never granted, and unavailableReason
 * returns the reason given at construction.
 */
#include "input/unavailable/unavailable_input.h"

namespace quorva {

UnavailableInput::UnavailableInput(MethodMessenger* messenger, QString reason)
    : DesktopInput(messenger), reason_(std::move(reason)) {}

void UnavailableInput::move(double, double) {}
void UnavailableInput::button(MouseButton, bool, double, double) {}
void UnavailableInput::scroll(double, double, double, double) {}
bool UnavailableInput::key(const QString&) {
    return false;
}
bool UnavailableInput::text(const QString&) {
    return false;
}
void UnavailableInput::shortcut(const QString&) {}
bool UnavailableInput::screenCaptureAllowed() {
    return true;
}
std::optional<QString> UnavailableInput::unavailableReason() {
    return reason_;
}
QCoro::Task<bool> UnavailableInput::requestPermission() {
    co_return false;
}

}  // namespace quorva
