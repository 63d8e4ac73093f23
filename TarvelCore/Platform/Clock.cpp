#include "Platform/Clock.h"

#include <time.h>

#include <thread>

namespace tarvel {

namespace {

class SystemClock final : public Clock {
public:
    SystemTime now() const override { return std::chrono::system_clock::now(); }

    Duration uptime() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    bool sleepFor(Duration d, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        Duration deadline = uptime() + d;
        // Waits in short steps against the boot-time clock so a suspend counts.
        while (!stop.stop_requested()) {
            Duration left = deadline - uptime();
            if (left <= Duration::zero()) return true;
            auto step = std::min<Duration>(left, std::chrono::seconds(1));
            cv.wait_for(lock, stop, step, [] { return false; });
        }
        return false;
    }
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(SystemTime start) : now_(start) {}

SystemTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Duration ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

bool Clock::sleepUntil(Duration deadline, std::stop_token stop) {
    while (true) {
        Duration left = deadline - uptime();
        if (left <= Duration::zero()) return !stop.stop_requested();
        if (!sleepFor(left, stop)) return false;
    }
}

bool ManualClock::sleepFor(Duration d, std::stop_token stop) { return sleepUntil(uptime() + d, stop); }

bool ManualClock::sleepUntil(Duration deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    bool done = changed_.wait(lock, stop, [&] { return uptime_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return done;
}

void ManualClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<SystemTime::duration>(d);
    uptime_ += d;
    changed_.notify_all();
}

void ManualClock::setNow(SystemTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

}  // namespace tarvel
