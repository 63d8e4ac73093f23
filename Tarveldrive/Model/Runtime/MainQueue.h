// The application's main queue: the one thread that owns the model. Every model
// property is read and written here; other threads hand work to it with `post`.
//
// Posted tasks run in the order they were posted. Timers (`postAfter`) run at or after
// their deadline on the queue's clock, earliest first, equal deadlines in the order
// they were set; a timer cancelled before it starts never runs. The queue runs either
// by itself (`run` blocks until `quit`) or inside another event loop: that loop calls
// `runReady` whenever the wake-up hook fires and again at `nextDeadline`. With a
// FakeClock, `FakeClock::advance` runs it.
// An exception that escapes a task is logged and dropped: one faulty task never stops
// the queue.
// Thread-safe: `post`, `postAfter`, `cancel`, `quit` and `isCurrent` may be called from
// any thread; the running calls (`run`, `runReady`, `drain`) from the queue's thread
// only (the thread that made the queue). Destroying the queue drops what never ran.
#pragma once

#include "Tarveldrive/Model/Runtime/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tarvel::app {

// The first point after `now` of the clock's grid of `period / parts` steps (point k at
// k · period / parts, exactly on every multiple of `period`). Timers that keep to one
// grid, through `postAt`, come due together and share their wake-ups.
// REQUIRES: `period` and `parts` positive, `now` not negative.
Duration beatAfter(Duration now, Duration period, int parts = 1);

class MainQueue final : public TimerHost {
public:
    using Job = std::function<void()>;
    // Names a timer for `cancel`; 0 never names one.
    using TimerId = uint64_t;

    explicit MainQueue(Clock& clock = Clock::system());
    ~MainQueue() override;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    Clock& clock() const { return clock_; }

    void post(Job job);
    // Runs `job` once `delay` has passed on the queue's clock (a negative delay is 0).
    TimerId postAfter(Duration delay, Job job);
    // Runs `job` once the queue's clock reads `deadline` (at once when it has passed).
    TimerId postAt(Duration deadline, Job job);
    // Stops a timer that has not started; true when it was still waiting.
    bool cancel(TimerId timer);

    // Runs tasks and timers as they come due until `quit`; returns after the task
    // running when `quit` was called. Sleeps while nothing is due.
    void run();
    void quit();

    // Runs the tasks posted so far and the timers due now, once each; work they post
    // waits for the next call. Returns how many ran.
    size_t runReady();
    // Runs until nothing is ready (work posted meanwhile included).
    void drain() override;
    std::optional<Duration> nextDeadline() const override;
    // Called, from any thread, whenever work arrives that may be due sooner than what
    // the hosting loop waits for. Set it before other threads post.
    void setWakeup(std::function<void()> wakeup);

    // True on the queue's thread.
    bool isCurrent() const { return std::this_thread::get_id() == owner_; }

private:
    struct Timer {
        Duration deadline;
        uint64_t order;
        friend auto operator<=>(const Timer&, const Timer&) = default;
    };
    void wake();
    static void runGuarded(Job& job);

    Clock& clock_;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> posted_;
    std::map<Timer, std::pair<TimerId, Job>> timers_;
    std::map<TimerId, Timer> timerKeys_;
    uint64_t nextOrder_ = 1;
    bool quit_ = false;
    std::function<void()> wakeup_;
};

}  // namespace tarvel::app
