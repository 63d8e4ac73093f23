/*
 * deliver() and the trailing thread share last_ and pending_ under one mutex: deliver() either
 * runs the notice itself or raises pending_, which trail() turns into one later run. Both call
 * run_ with the mutex free, so a notice may itself call deliver().
 */
#include "FileSystem/NoticeThrottle.h"

namespace tarvel {

NoticeThrottle::NoticeThrottle(Clock& clock, Duration interval, std::function<void()> run)
    : clock_(clock), interval_(interval), run_(std::move(run)) {
    thread_ = std::jthread([this](std::stop_token stop) { trail(stop); });
}

NoticeThrottle::~NoticeThrottle() {
    thread_.request_stop();
    wake_.notify_all();
}

void NoticeThrottle::deliver() {
    {
        std::lock_guard l(mutex_);
        if (pending_) return;
        const auto now = clock_.uptime();
        if (last_ && now - *last_ < interval_) {
            pending_ = true;
            wake_.notify_all();
            return;
        }
        last_ = now;
    }
    run_();
}

void NoticeThrottle::trail(std::stop_token stop) {
    while (!stop.stop_requested()) {
        Duration due;
        {
            std::unique_lock l(mutex_);
            if (!wake_.wait(l, stop, [this] { return pending_; })) return;
            // last_ holds a value here, since deliver() raises pending_ only after finding one.
            due = *last_ + interval_;
        }
        if (!clock_.sleepUntil(due, stop)) return;
        {
            std::lock_guard l(mutex_);
            last_ = clock_.uptime();
            // Lowered before the run, so a delivery made during it is not lost.
            pending_ = false;
        }
        run_();
    }
}

}  // namespace tarvel
