// The application's key operations (make, commit, unlock, follow, change the
// passphrase, new recovery words, reconnect) run strictly one at a time, in the order
// they were submitted, as a chain on the main queue rather than under a lock: an
// operation starts once the one before it has ended, however it ended, so a failure
// never blocks the ones queued after it and its error reaches only its own caller.
//
// The work is not a child of the caller: a caller whose stop token fires stops
// waiting (its task throws Cancelled) while the work runs to its end and the queue
// moves on after it.
//
// REQUIRES: a queued operation never submits another and waits for it: it would wait
// behind itself for ever. Work that must follow a key operation runs after it returns.
// Confined to the main queue. Operations still queued when the KeyQueue is destroyed
// never run; their callers are never resumed.
#pragma once

#include "Platform/Cancelled.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace tarvel::app {

class KeyQueue {
public:
    explicit KeyQueue(MainQueue& queue) : queue_(queue) {}
    ~KeyQueue() { *alive_ = false; }
    KeyQueue(const KeyQueue&) = delete;
    KeyQueue& operator=(const KeyQueue&) = delete;

    // Queues `operation` now (the order of calls is the order of running) and returns
    // a task that waits for its result or error. `stop` ends only the waiting.
    template <class T>
    Task<T> submit(std::function<Task<T>()> operation, std::stop_token stop = {}) {
        auto state = std::make_shared<State<T>>();
        pending_.push_back([this, state, operation = std::move(operation)]() mutable {
            start(run<T>(std::move(operation), state), {});
        });
        if (!busy_) next();
        return wait<T>(state, &queue_, std::move(stop));
    }

    // Whether an operation is running or queued.
    bool busy() const { return busy_; }

private:
    template <class T>
    struct State {
        std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>> value;
        std::exception_ptr error;
        bool ended = false;
        bool resumed = false;
        bool cancelled = false;
        std::coroutine_handle<> waiter;
        void resumeOnce() {
            if (resumed || !waiter) return;
            resumed = true;
            waiter.resume();
        }
    };

    template <class T>
    struct Waiter {
        std::shared_ptr<State<T>> state;
        MainQueue* queue;
        std::stop_token stop;
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        bool await_ready() const noexcept { return state->ended || stop.stop_requested(); }
        void await_suspend(std::coroutine_handle<> h) {
            state->waiter = h;
            auto s = state;
            auto* q = queue;
            onStop.emplace(stop, std::function<void()>([s, q] {
                               q->post([s] {
                                   if (s->ended || s->resumed) return;
                                   s->cancelled = true;
                                   s->resumeOnce();
                               });
                           }));
        }
        void await_resume() {
            onStop.reset();
            if (!state->ended) throw Cancelled();
        }
    };

    template <class T>
    static Task<T> wait(std::shared_ptr<State<T>> state, MainQueue* queue, std::stop_token stop) {
        // Named: GCC 12 may destroy a temporary awaited object twice.
        Waiter<T> waiter{state, queue, std::move(stop), std::nullopt};
        co_await waiter;
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
    }

    template <class T>
    Task<void> run(std::function<Task<T>()> operation, std::shared_ptr<State<T>> state) {
        auto alive = alive_;
        try {
            if constexpr (std::is_void_v<T>) {
                auto running = operation();
                co_await running;
                state->value.emplace(true);
            } else {
                auto running = operation();
                state->value.emplace(co_await running);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->ended = true;
        // Resume the caller and start the next operation from the queue, not from
        // inside this frame.
        queue_.post([state] { state->resumeOnce(); });
        if (!*alive) co_return;
        queue_.post([this, alive] {
            if (!*alive) return;
            busy_ = false;
            next();
        });
    }

    void next() {
        if (pending_.empty()) return;
        busy_ = true;
        auto job = std::move(pending_.front());
        pending_.pop_front();
        job();
    }

    MainQueue& queue_;
    std::deque<std::function<void()>> pending_;
    bool busy_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
