// `co_await sleepFor(queue, d, stop)`: resumes the task on the main queue once `d` has
// passed on the queue's clock, or at once (through the queue) when `stop` is asked to
// stop, then throwing Cancelled. A stop asked before the await throws without waiting.
// REQUIRES: awaited on the queue's thread.
#pragma once

#include "Platform/Cancelled.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tarvel::app {

class SleepAwaiter {
public:
    SleepAwaiter(MainQueue& queue, Duration delay, std::stop_token stop)
        : queue_(queue), delay_(delay), stop_(std::move(stop)), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return stop_.stop_requested(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
        state_->awaiting = awaiting;
        state_->timer = queue_.postAfter(delay_, [s = state_] {
            if (!s->resumed.exchange(true)) s->awaiting.resume();
        });
        onStop_.emplace(stop_, [s = state_, &queue = queue_] {
            if (s->resumed.exchange(true)) return;
            s->cancelled = true;
            queue.cancel(s->timer);
            queue.post([s] { s->awaiting.resume(); });
        });
    }
    void await_resume() {
        onStop_.reset();
        if (state_->cancelled || !state_->awaiting) throw Cancelled();
    }

private:
    struct State {
        std::atomic<bool> resumed{false};
        bool cancelled = false;
        MainQueue::TimerId timer = 0;
        std::coroutine_handle<> awaiting;
    };
    MainQueue& queue_;
    Duration delay_;
    std::stop_token stop_;
    std::shared_ptr<State> state_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

inline SleepAwaiter sleepFor(MainQueue& queue, Duration delay, std::stop_token stop = {}) {
    return SleepAwaiter(queue, delay, std::move(stop));
}

}  // namespace tarvel::app
