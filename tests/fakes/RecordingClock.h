// A clock for tests of retry loops: every sleep returns at once (or false when the
// stop token is already asked to stop) and is recorded, and time moves by the slept
// duration, so back-off waits can be asserted exactly without sleeping.
#pragma once

#include "Platform/Clock.h"

#include <mutex>
#include <vector>

namespace tarvel::testing {

class RecordingClock final : public Clock {
public:
    SystemTime now() const override {
        std::lock_guard lock(mutex_);
        return start_ + std::chrono::duration_cast<SystemTime::duration>(uptime_);
    }
    Duration uptime() const override {
        std::lock_guard lock(mutex_);
        return uptime_;
    }
    bool sleepFor(Duration d, std::stop_token stop) override {
        std::lock_guard lock(mutex_);
        if (stop.stop_requested()) return false;
        sleeps_.push_back(d);
        uptime_ += d;
        return true;
    }
    std::vector<Duration> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    SystemTime start_{std::chrono::seconds(1'700'000'000)};
    Duration uptime_{0};
    std::vector<Duration> sleeps_;
};

}  // namespace tarvel::testing
