#include "input/keep_awake.h"
#include "input/macos/mac_keep_awake.h"

namespace quorva {

std::unique_ptr<KeepAwake> KeepAwake::create() {
    return createMacKeepAwake();
}

}  // namespace quorva
