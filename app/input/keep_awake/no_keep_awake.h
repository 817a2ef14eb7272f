// A keep-awake that does nothing, for systems where the display's sleep cannot be held off.
#pragma once

#include "input/keep_awake.h"

namespace quorva {

class NoKeepAwake final : public KeepAwake {
public:
    void hold() override {}
    void release() override {}
};

}  // namespace quorva
