#include "main_thread_gate.h"

namespace quorva::gst {

void MainThreadGate::post(std::function<void()> work) {
    const std::lock_guard lock(mutex_);
    if (owner_) {
        QMetaObject::invokeMethod(owner_, std::move(work), Qt::QueuedConnection);
    }
}

void MainThreadGate::close() {
    const std::lock_guard lock(mutex_);
    owner_ = nullptr;
}

}  // namespace quorva::gst
