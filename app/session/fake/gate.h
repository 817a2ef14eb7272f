// A gate that coroutines wait at until it is opened: lets tests hold a fake operation
// (a data packet, the service's end call, the file picker) for as long as they like.
#pragma once

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace quorva::fake {

class Gate {
public:
    bool isOpen() const { return open_; }
    std::size_t waiting() const { return waiters_.size(); }

    /// Lets every waiter through, in the order they came; later waits pass at once.
    void open() {
        open_ = true;
        auto waiters = std::exchange(waiters_, {});
        for (std::coroutine_handle<> waiter : waiters) {
            waiter.resume();
        }
    }

    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return gate.open_; }
        void await_suspend(std::coroutine_handle<> waiter) { gate.waiters_.push_back(waiter); }
        void await_resume() noexcept {}
    };
    Awaiter wait() { return Awaiter{*this}; }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace quorva::fake
