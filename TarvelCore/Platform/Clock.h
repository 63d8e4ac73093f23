// Time as the system sees it, injectable so timers can be tested without sleeping.
//
// `now` is wall time; `uptime` is a monotonic time that keeps counting while the
// machine sleeps (CLOCK_BOOTTIME), for timers that must fire after a suspend.
// `sleepFor` waits for a duration of `uptime` or until the stop token is asked to
// stop; it returns false when stopped. The system clock is a process-wide singleton;
// ManualClock only moves when a test advances it, and wakes its sleepers then.
// Both are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarvel {

using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SystemTime now() const = 0;
    virtual Duration uptime() const = 0;
    virtual bool sleepFor(Duration d, std::stop_token stop) = 0;
    // Sleeps until `uptime` reaches `deadline` (an absolute uptime); false when stopped.
    // Unlike sleepFor, a clock that moves between reading the time and sleeping does
    // not push the deadline back.
    virtual bool sleepUntil(Duration deadline, std::stop_token stop);

    static Clock& system();
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(SystemTime start = SystemTime(std::chrono::seconds(1'700'000'000)));
    SystemTime now() const override;
    Duration uptime() const override;
    bool sleepFor(Duration d, std::stop_token stop) override;
    bool sleepUntil(Duration deadline, std::stop_token stop) override;

    // Moves both times forward and wakes sleepers whose deadline has passed.
    void advance(Duration d);
    // Sets wall time only (a clock change), leaving uptime alone.
    void setNow(SystemTime t);
    // Number of threads currently inside sleepFor.
    int sleepers() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    SystemTime now_;
    Duration uptime_{0};
    int sleepers_ = 0;
};

}  // namespace tarvel
