// The boundary between GStreamer's threads and the Qt thread that owns an object.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>

namespace quorva::gst {

/// Carries work from GStreamer's threads to the thread of one QObject until the owner
/// closes the gate. Callbacks that GStreamer may still run after the owner is gone hold
/// the gate through a shared pointer; once closed it posts nothing.
/// Thread: post() from any thread; close() on the owner's thread.
class MainThreadGate {
public:
    explicit MainThreadGate(QObject* owner) : owner_(owner) {}

    /// Runs `work` later on the owner's thread, unless the gate closes first. Work posted
    /// before close() is dropped with the owner's pending events when it is destroyed.
    void post(std::function<void()> work);
    void close();

private:
    std::mutex mutex_;
    QObject* owner_;
};

}  // namespace quorva::gst
