#include "UploadEngine/EngineTasks.h"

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
    std::list<std::pair<std::shared_ptr<State>, std::jthread>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(threads_);
    }
    for (auto& [state, thread] : all) state->stop.request_stop();
    for (auto& [state, thread] : all)
        if (thread.joinable()) thread.join();
}

EngineTasks::Handle EngineTasks::spawn(std::function<void(std::stop_token)> body) {
    reap();
    auto state = std::make_shared<State>();
    std::lock_guard lock(mutex_);
    ++busy_;
    std::jthread thread([this, state, body = std::move(body)] {
        tOwner = this;
        try {
            body(state->stop.get_token());
        } catch (...) {
        }
        {
            std::lock_guard l(state->mutex);
            state->done = true;
        }
        state->finished.notify_all();
        std::lock_guard l(mutex_);
        --busy_;
        idleChanged_.notify_all();
    });
    threads_.emplace_back(state, std::move(thread));
    return Handle(state);
}

void EngineTasks::reap() {
    std::list<std::pair<std::shared_ptr<State>, std::jthread>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            bool done;
            {
                std::lock_guard l(it->first->mutex);
                done = it->first->done;
            }
            if (done && it->second.get_id() != std::this_thread::get_id()) {
                finished.splice(finished.end(), threads_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& [state, thread] : finished)
        if (thread.joinable()) thread.join();
}

bool EngineTasks::sleep(Duration d, std::stop_token stop) {
    const bool mine = tOwner == this;
    Duration deadline;
    std::multiset<Duration>::iterator mark;
    {
        std::lock_guard lock(mutex_);
        deadline = clock_.uptime() + std::max(d, Duration::zero());
        mark = deadlines_.insert(deadline);
        if (mine) --busy_;
        idleChanged_.notify_all();
    }
    bool slept = clock_.sleepUntil(deadline, stop);
    std::lock_guard lock(mutex_);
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
    return deadlines_.empty() || *deadlines_.begin() > clock_.uptime();
}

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
