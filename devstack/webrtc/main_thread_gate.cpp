#include "main_thread_gate.h"

namespace quorva::devstack {

void MainThreadGate::post(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    if (owner_) {
        // Events posted before close() die with the owner (QObject removes them).
        QMetaObject::invokeMethod(owner_, std::move(work), Qt::QueuedConnection);
    }
}

void MainThreadGate::close() {
    const std::lock_guard lock(mutex_);
    owner_ = nullptr;
}

}  // namespace quorva::devstack
