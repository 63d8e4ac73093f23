// The application's time: a monotonic reading for timers and rates, and wall time for
// dates that are stored or shown. Injectable so every timer of the model can be tested
// without waiting.
//
// The system clock reads CLOCK_BOOTTIME (it keeps counting through a suspend, so a
// timer that was due during a sleep fires at wake-up) and the system's wall time.
// FakeClock only moves when a test calls `advance`, and fires the timers of every queue
// that runs on it, in deadline order, at their own deadlines.
// Both are thread-safe to read; FakeClock's `advance` is called on the queue's thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvel::app {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

// What a clock drives: a queue with timers. The clock asks it for its next deadline
// and lets it run what is due. Only FakeClock calls these.
class TimerHost {
public:
    virtual ~TimerHost() = default;
    // The earliest timer deadline (a `Clock::now` reading), none when no timer waits.
    virtual std::optional<Duration> nextDeadline() const = 0;
    // Runs every posted task and every timer due by now, until none is left.
    virtual void drain() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin; never goes back.
    virtual Duration now() const = 0;
    virtual WallTime wallNow() const = 0;

    // A queue tells its clock it exists so a fake clock can fire its timers.
    virtual void attach(TimerHost&) {}
    virtual void detach(TimerHost&) {}

    // The process's system clock (a singleton).
    static Clock& system();
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    Duration now() const override;
    WallTime wallNow() const override;
    void attach(TimerHost& host) override;
    void detach(TimerHost& host) override;

    // Moves both times forward by `d`. Each timer due within that span fires with the
    // clock standing at its own deadline, earliest first (equal deadlines in the order
    // they were set), including timers set by the timers that fire; posted tasks run
    // too. REQUIRES: called on the thread of the queues attached.
    void advance(Duration d);
    // Runs what is due now without moving the clock.
    void settle() { advance(Duration::zero()); }
    // Sets the wall time alone (the user changed the clock).
    void setWallNow(WallTime t);

private:
    mutable std::mutex mutex_;
    Duration now_{std::chrono::hours(1)};
    WallTime wall_;
    std::vector<TimerHost*> hosts_;
};

}  // namespace tarvel::app
