#pragma once

#include <QObject>

#include <functional>
#include <mutex>

namespace quorva::devstack {

/// Carries work from GStreamer's threads to the thread of one QObject, until that
/// object closes the gate (in its destructor). Shared by the callbacks that GStreamer
/// may still call after the owner is gone; after close() they post nothing.
/// Thread: post() from any thread; close() on the owner's thread.
class MainThreadGate {
public:
    explicit MainThreadGate(QObject* owner) : owner_(owner) {}

    /// Runs `work` on the owner's thread later, unless the gate closes first.
    void post(std::function<void()> work);
    void close();

private:
    std::mutex mutex_;
    QObject* owner_;
};

}  // namespace quorva::devstack
