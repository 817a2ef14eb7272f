// Keeps the display awake while a support session is live.
#pragma once

#include <memory>

namespace quorva {

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    /// The platform's keep-awake, or one that does nothing when it cannot be had. Never throws.
    static std::unique_ptr<KeepAwake> create();
    /// Takes the assertion if none is held.
    virtual void hold() = 0;
    /// Gives the assertion back if one is held.
    virtual void release() = 0;
};

}  // namespace quorva
