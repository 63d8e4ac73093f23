/*
 * Implements waiting against absolute uptime deadlines, once on kernel time and once on time moved
 * by hand. The kernel-backed clock blocks on a timer descriptor plus an event descriptor written
 * by the stop callback, and falls back to short timed waits when these can't be set up. The manual
 * clock keeps its times and sleeper count under one mutex, and advancing it wakes the sleepers to
 * compare their deadlines again.
 */
#include "Platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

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
        // The stop is tested before the duration, so a stopped token gives false even for a zero
        // sleep.
        if (stop.stop_requested()) return false;
        if (d <= Duration::zero()) return true;
        // A boot-time timer and an event the stop token writes: one wake-up at the
        // deadline (a suspend counts), none in between.
        const int timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
        const int wake = timer >= 0 ? ::eventfd(0, EFD_CLOEXEC) : -1;
        if (timer < 0 || wake < 0) {
            if (timer >= 0) ::close(timer);
            return sleepInSteps(d, stop);
        }
        const Duration deadline = uptime() + d;
        itimerspec when{};
        // An uptime deadline of 2'500'000'000 ns becomes 2 s and 500'000'000 ns. An all-zero value
        // would disarm the timer, but d is positive here, so the deadline is too.
        when.it_value.tv_sec = static_cast<time_t>(deadline.count() / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(deadline.count() % 1'000'000'000);
        bool slept = false;
        if (::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr) == 0) {
            {
                // Gone before the descriptors close, so it never writes to a closed one.
                std::stop_callback onStop(stop, [wake] {
                    // An eventfd takes an eight-byte integer. Nothing reads it back, so the
                    // descriptor stays readable and a stop that comes just before poll() still
                    // ends the wait.
                    const uint64_t one = 1;
                    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
                });
                pollfd fds[2] = {{timer, POLLIN, 0}, {wake, POLLIN, 0}};
                while (!stop.stop_requested()) {
                    const int n = ::poll(fds, 2, -1);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) break;
                    if (fds[0].revents & POLLIN) {
                        slept = true;
                        break;
                    }
                }
            }
            ::close(timer);
            ::close(wake);
            // When the deadline and a stop coincide, the stop wins.
            return slept && !stop.stop_requested();
        }
        ::close(timer);
        ::close(wake);
        return sleepInSteps(d, stop);
    }

private:
    // Without the timer: short steps against the boot-time clock, so a suspend counts.
    bool sleepInSteps(Duration d, std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        Duration deadline = uptime() + d;
        while (!stop.stop_requested()) {
            Duration left = deadline - uptime();
            if (left <= Duration::zero()) return true;
            auto step = std::min<Duration>(left, std::chrono::seconds(1));
            // The predicate is constantly false, so the wait ends on the stop or after the step. A
            // sleep of 2.5 s takes steps of about 1, 1 and 0.5 s, with the boot-time clock read
            // again before each.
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
        // The remainder is computed anew on each pass, so a sleep that ends before the deadline is
        // followed by another for what is left.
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
    // The wait returns the predicate's last value, so a sleeper whose deadline has passed gets
    // true even if a stop was requested too.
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
    // Sleepers watch uptime_ alone, so a change of wall time has no one to wake.
    now_ = t;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

}  // namespace tarvel
