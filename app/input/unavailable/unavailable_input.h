// The input of a desktop session where synthesized input is impossible (a Linux
// Wayland session): every input operation posts nothing, and unavailableReason names why.
#pragma once

#include "input/desktop_input.h"

namespace quorva {

class UnavailableInput final : public DesktopInput {
public:
    /// `reason` is the code unavailableReason answers, e.g. "wayland".
    UnavailableInput(MethodMessenger* messenger, QString reason);

    void move(double x, double y) override;
    void button(MouseButton button, bool down, double x, double y) override;
    void scroll(double x, double y, double dx, double dy) override;
    bool key(const QString& name) override;
    bool text(const QString& text) override;
    void shortcut(const QString& letter) override;
    /// True: sharing the screen does not depend on input (the capture layer asks the
    /// system itself where it has to).
    bool screenCaptureAllowed() override;
    std::optional<QString> unavailableReason() override;
    /// Completes with false: no permission can make input possible here.
    QCoro::Task<bool> requestPermission() override;

private:
    QString reason_;
};

}  // namespace quorva
