#include "input/desktop_input.h"
#include "input/macos/mac_input.h"

namespace quorva {

std::unique_ptr<DesktopInput> DesktopInput::create(MethodMessenger* messenger) {
    return std::make_unique<MacInput>(messenger);
}

}  // namespace quorva
