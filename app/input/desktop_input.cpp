#include "input/desktop_input.h"

#include "platform/method_channel.h"

namespace quorva {

void DesktopInput::click(double x, double y, MouseButton button) {
    move(x, y);
    this->button(button, true, x, y);
    this->button(button, false, x, y);
}

void DesktopInput::pointerDot(double x, double y) {
    if (messenger_ == nullptr) {
        return;
    }
    // The reply is deliberately not awaited: a missing overlay must never slow or stop
    // the supporter's pointer.
    QVariantMap arguments{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
    if (!sharedScreen_.isEmpty()) {
        // The host draws the dot on the same screen the positions are on.
        arguments.insert(QStringLiteral("screen"), sharedScreen_);
    }
    messenger_->invokeMethod(QStringLiteral("quorva_support/pointer"), QStringLiteral("showDot"),
                             arguments);
}

}  // namespace quorva
