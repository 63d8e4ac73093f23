#include "Tarveldrive/Model/Runtime/Clock.h"

#include "Platform/Clock.h"

#include <algorithm>

namespace tarvel::app {

namespace {

class SystemClock final : public Clock {
public:
    // The core's clock: its uptime counts through a suspend.
    Duration now() const override { return tarvel::Clock::system().uptime(); }
    WallTime wallNow() const override { return tarvel::Clock::system().now(); }
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

FakeClock::FakeClock(WallTime wallStart) : wall_(wallStart) {}

Duration FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

WallTime FakeClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void FakeClock::attach(TimerHost& host) {
    std::lock_guard lock(mutex_);
    hosts_.push_back(&host);
}

void FakeClock::detach(TimerHost& host) {
    std::lock_guard lock(mutex_);
    std::erase(hosts_, &host);
}

void FakeClock::setWallNow(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

void FakeClock::advance(Duration d) {
    Duration target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(d, Duration::zero());
    }
    for (;;) {
        std::vector<TimerHost*> hosts;
        {
            std::lock_guard lock(mutex_);
            hosts = hosts_;
        }
        for (TimerHost* host : hosts) host->drain();
        // The earliest deadline of any queue within the span: step the clock to it.
        TimerHost* next = nullptr;
        Duration when{};
        for (TimerHost* host : hosts) {
            std::optional<Duration> deadline = host->nextDeadline();
            if (deadline && *deadline <= target && (!next || *deadline < when)) {
                next = host;
                when = *deadline;
            }
        }
        if (!next) break;
        std::lock_guard lock(mutex_);
        if (when > now_) {
            wall_ += when - now_;
            now_ = when;
        }
    }
    std::lock_guard lock(mutex_);
    wall_ += target - now_;
    now_ = target;
}

}  // namespace tarvel::app
