// Holds back a notice to one run per interval: the first delivery runs at once on
// the delivering thread; deliveries within the interval of the last run collapse
// into one run at (last run + interval), made on the throttle's own thread.
// Intervals are measured on the clock's uptime, so a wall-clock change cannot
// silence a notice.
// Thread-safe. The destructor stops the thread; a trailing run not yet made is dropped.
#pragma once

#include "Platform/Clock.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvel {

class NoticeThrottle {
public:
    NoticeThrottle(Clock& clock, Duration interval, std::function<void()> run);
    ~NoticeThrottle();
    NoticeThrottle(const NoticeThrottle&) = delete;
    NoticeThrottle& operator=(const NoticeThrottle&) = delete;

    void deliver();

private:
    void trail(std::stop_token stop);

    Clock& clock_;
    const Duration interval_;
    std::function<void()> run_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Duration> last_;
    bool pending_ = false;
    std::jthread thread_;  // last: stopped before the state above goes
};

}  // namespace tarvel
