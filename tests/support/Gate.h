// A one-shot latch for tests: waiters block until a test opens it. The wait gives up
// after a limit (only a failing test reaches it) so a broken test ends instead of
// hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvel::testing {

class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once open; false when the limit passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace tarvel::testing
