/*
 * Runs each body on a kept thread and tracks it twice: live_ lists its state until it has left the
 * set, and busy_ counts the bodies now at work. A sleep or await called from inside a task lowers
 * busy_ while it blocks, and a sleeper leaves its deadline in deadlines_ so that due work still
 * shows. waitIdle judges by those two, while the destructor asks everything in live_ to stop and
 * waits for the list to drain.
 */
#include "UploadEngine/EngineTasks.h"

#include "Platform/KeptThreads.h"

#include <algorithm>

namespace tarvel {

namespace {
// The task set whose task runs on this thread, if any.
thread_local const EngineTasks* tOwner = nullptr;
}  // namespace

struct EngineTasks::State {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

void EngineTasks::Handle::cancel() const {
    if (state_) state_->stop.request_stop();
}

void EngineTasks::Handle::wait() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->done; });
}

bool EngineTasks::Handle::done() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

EngineTasks::~EngineTasks() {
    std::unique_lock lock(mutex_);
    for (const auto& state : live_) state->stop.request_stop();
    // A task's last touch of this set is under the lock, with its entry gone.
    ended_.wait(lock, [&] { return live_.empty(); });
}

EngineTasks::Handle EngineTasks::spawn(std::function<void(std::stop_token)> body) {
    auto state = std::make_shared<State>();
    std::lock_guard lock(mutex_);
    const auto entry = live_.insert(live_.end(), state);
    ++busy_;
    try {
        // Kept threads: an upload or a pass of a queue does not make and end one.
        KeptThreads::shared().run([this, state, entry, body = std::move(body)] {
            // The kept thread outlives this task, so the previous owner is put back once the body
            // ends.
            const EngineTasks* outer = tOwner;
            tOwner = this;
            try {
                body(state->stop.get_token());
            } catch (...) {
            }
            tOwner = outer;
            {
                // Set under the mutex that wait checks it with, so a waiter cannot miss the
                // notification between its check and its sleep.
                std::lock_guard l(state->mutex);
                state->done = true;
            }
            state->finished.notify_all();
            std::lock_guard l(mutex_);
            --busy_;
            live_.erase(entry);
            idleChanged_.notify_all();
            ended_.notify_all();
        });
    } catch (...) {
        --busy_;
        live_.erase(entry);
        throw;
    }
    return Handle(state);
}

bool EngineTasks::sleep(Duration d, std::stop_token stop) {
    return sleepUntil(clock_.uptime() + std::max(d, Duration::zero()), stop);
}

bool EngineTasks::sleepUntil(Duration deadline, std::stop_token stop) {
    const bool mine = tOwner == this;
    std::multiset<Duration>::iterator mark;
    {
        std::lock_guard lock(mutex_);
        mark = deadlines_.insert(deadline);
        // Lowered in the same lock hold that records the deadline, so waitIdle cannot see the task
        // without either.
        if (mine) --busy_;
        idleChanged_.notify_all();
    }
    bool slept = clock_.sleepUntil(deadline, stop);
    std::lock_guard lock(mutex_);
    // Erased by iterator: two sleepers may share a deadline, and erasing by value would drop both
    // marks.
    deadlines_.erase(mark);
    if (mine) ++busy_;
    return slept;
}

void EngineTasks::await(const Handle& task) {
    const bool mine = tOwner == this;
    if (mine) {
        std::lock_guard lock(mutex_);
        --busy_;
        idleChanged_.notify_all();
    }
    task.wait();
    if (mine) {
        std::lock_guard lock(mutex_);
        ++busy_;
    }
}

bool EngineTasks::idle(int parked) const {
    if (busy_ > parked) return false;
    // A deadline equal to the present uptime has come, so a sleeper whose thread has yet to wake
    // already counts as work.
    return deadlines_.empty() || *deadlines_.begin() > clock_.uptime();
}

// parked runs with mutex_ held, so it must not call back into this set.
bool EngineTasks::waitIdle(std::chrono::milliseconds limit, const std::function<int()>& parked) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    // The clock does not signal this set when it moves, so look again now and then.
    while (!idle(parked ? parked() : 0)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        idleChanged_.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tarvel
