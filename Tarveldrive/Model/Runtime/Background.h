// Background work for the main queue: a small pool of kept threads runs work that
// blocks or scans (mounting, recounts, reading many files), and its result comes back
// on the main queue, never on the worker.
//
// Three forms: `run(work, done)` calls `done(Result)` on the main queue; `co_await
// background.run(work)` inside a Task resumes the task on the main queue with the
// value, or rethrows what `work` threw; `detach(work)` only runs it. Work runs in submission order per worker; it
// must not wait for other work of the same pool. `stopping()` is asked to stop when
// the Background is destroyed: long work should check it.
// Workers run at a lower priority than the main queue (WorkerPriority.h).
// With 0 threads the work runs inline, on the caller's thread, and only the result
// still arrives through the main queue: tests use it to keep a FakeClock run
// deterministic.
// REQUIRES: the Background is destroyed before its queue (its destructor runs the work
// already submitted and joins the threads; results posted after that are dropped with
// the queue). Thread-safe.
#pragma once

#include "Platform/TaskPool.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/WorkerPriority.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tarvel::app {

// How a piece of work ended: its value or its exception.
template <class T>
class Result {
public:
    static Result failure(std::exception_ptr e) {
        Result r;
        r.error_ = std::move(e);
        return r;
    }
    template <class F>
    static Result of(F& work) {
        Result r;
        try {
            if constexpr (std::is_void_v<T>) work();
            else r.value_.emplace(work());
        } catch (...) {
            r.error_ = std::current_exception();
        }
        return r;
    }
    bool ok() const { return !error_; }
    std::exception_ptr error() const { return error_; }
    // The value; rethrows the work's exception.
    T get() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<T>) return std::move(*value_);
    }

private:
    struct Nothing {};
    std::conditional_t<std::is_void_v<T>, std::optional<Nothing>, std::optional<T>> value_;
    std::exception_ptr error_;
};

class Background {
public:
    explicit Background(MainQueue& queue, int threads = 2) : queue_(queue), inline_(threads <= 0), pool_(std::max(threads, 0)) {}
    bool isInline() const { return inline_; }
    ~Background() { stop_.request_stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    std::stop_token stopping() const { return stop_.get_token(); }
    // Asks running and later work to stop (stopping()); work still runs and reports.
    void requestStop() { stop_.request_stop(); }
    // Runs the main queue until no submitted work is left and every result it posted
    // has run, so nothing waits for a result that would never arrive (the end of a
    // model). Work that the results submit is waited for too. On the queue's thread.
    void finishOnQueue() {
        for (;;) {
            queue_.drain();
            std::unique_lock lock(countLock_);
            if (submitted_ == 0) break;
            idle_.wait_for(lock, std::chrono::milliseconds(10));
        }
        queue_.drain();
    }
    MainQueue& queue() const { return queue_; }

    // Runs `work()` on a worker and then `done(Result)` on the main queue.
    template <class F, class Done>
    void run(F work, Done done) {
        using R = std::invoke_result_t<F&>;
        submit([this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result<R>>(Result<R>::of(work));
            queue_.post([result, done = std::move(done)]() mutable { done(std::move(*result)); });
        });
    }

    // Runs `work()` on a worker when nothing waits for its end: no result comes back,
    // so the main queue is not woken for it. What it throws is dropped.
    template <class F>
    void detach(F work) {
        submit([work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
            }
        });
    }

    template <class R>
    struct Awaiter {
        Background& background;
        std::function<R()> work;
        std::optional<Result<R>> result;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) {
            background.submit([this, awaiting] {
                result.emplace(Result<R>::of(work));
                background.queue_.post([awaiting] { awaiting.resume(); });
            });
        }
        R await_resume() { return result->get(); }
    };

    // `co_await background.run(work)`: the value of `work()`, computed on a worker.
    // Pass a named function object: GCC 12 may destroy a temporary argument of a
    // co_await expression twice.
    template <class F>
    Awaiter<std::invoke_result_t<F&>> run(F& work) {
        return Awaiter<std::invoke_result_t<F&>>{*this, work, std::nullopt};
    }

private:
    void submit(std::function<void()> job) {
        if (inline_) {
            job();
            return;
        }
        {
            std::lock_guard lock(countLock_);
            ++submitted_;
        }
        pool_.submit([this, job = std::move(job)] {
            struct Done {
                Background& b;
                ~Done() {
                    std::lock_guard lock(b.countLock_);
                    --b.submitted_;
                    b.idle_.notify_all();
                }
            } done{*this};
            lowerWorkerPriority();
            job();
        });
    }

    MainQueue& queue_;
    bool inline_;
    std::mutex countLock_;
    std::condition_variable idle_;
    size_t submitted_ = 0;  // submitted to the pool and not finished
    std::stop_source stop_;
    TaskPool pool_;  // last: joined first, while the queue and the stop source stand
};

}  // namespace tarvel::app
