// The tasks of one upload engine: each runs on a kept thread with a stop token, and
// the set knows at every moment whether any of them is doing work. A task that sleeps
// on the engine's clock counts as idle until its deadline has come, so a test on a
// manual clock can advance time and then wait until the engine has nothing left to do.
//
// Handles are shared: cancel asks the task's token to stop; wait blocks until the
// body has returned (never call it from the task itself). The destructor cancels every
// task and waits until each has left the set.
// Thread-safe.
#pragma once

#include "Platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace tarvel {

class EngineTasks {
    struct State;

public:
    class Handle {
    public:
        Handle() = default;
        explicit operator bool() const { return state_ != nullptr; }
        void cancel() const;
        // Blocks until the body has returned.
        void wait() const;
        bool done() const;

    private:
        friend class EngineTasks;
        explicit Handle(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    explicit EngineTasks(Clock& clock) : clock_(clock) {}
    ~EngineTasks();
    EngineTasks(const EngineTasks&) = delete;
    EngineTasks& operator=(const EngineTasks&) = delete;

    // Starts `body` on a kept thread. Exceptions escaping the body are swallowed.
    Handle spawn(std::function<void(std::stop_token)> body);

    // Sleeps `d` of the clock's uptime; false when `stop` was asked to stop first.
    // The calling task counts as idle until the deadline (a thread that is none of
    // this set's tasks only leaves its deadline).
    bool sleep(Duration d, std::stop_token stop);
    // The same until the uptime `deadline`: a deadline fixed earlier stays where it
    // was, however late the task's thread gets to run.
    bool sleepUntil(Duration deadline, std::stop_token stop);
    // Blocks until `task` has ended; a calling task of this set counts as idle
    // meanwhile (the awaited task counts for itself).
    void await(const Handle& task);

    // True once no task is working and no sleeper's deadline has come; false when
    // `limit` (real time) passed first. `parked` (may be empty) counts tasks that wait
    // on purpose outside the engine (a test's gate); they count as idle.
    bool waitIdle(std::chrono::milliseconds limit, const std::function<int()>& parked = {});

    Clock& clock() const { return clock_; }

private:
    bool idle(int parked) const;

    Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable idleChanged_;
    int busy_ = 0;
    std::multiset<Duration> deadlines_;
    std::condition_variable ended_;
    // Tasks whose body has not returned (or that are leaving the set).
    std::list<std::shared_ptr<State>> live_;
};

}  // namespace tarvel
