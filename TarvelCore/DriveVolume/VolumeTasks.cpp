#include "DriveVolume/VolumeTasks.h"

#include "Platform/KeptThreads.h"

namespace tarvel {

bool VolumeTasks::start(std::function<void(std::stop_token)> body) {
    auto task = std::make_shared<Task>();
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    const auto entry = tasks_.insert(tasks_.end(), task);
    try {
        // Kept threads: a close retry or a fetch does not make and end a thread.
        KeptThreads::shared().run([this, task, entry, body = std::move(body)] {
            try {
                body(task->stop.get_token());
            } catch (...) {
                // Tasks report through their own state; nothing escapes a thread.
            }
            // The last touch of this set: stopAll waits for it.
            std::lock_guard l(mutex_);
            tasks_.erase(entry);
            ended_.notify_all();
        });
    } catch (...) {
        tasks_.erase(entry);
        throw;
    }
    return true;
}

bool VolumeTasks::post(std::function<void(std::stop_token)> body) {
    uint64_t mine;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        mine = ++postedCount_;
        posted_.emplace_back(mine, std::move(body));
        if (draining_) return true;
        draining_ = true;
    }
    auto drain = [this](std::stop_token stop) {
        for (;;) {
            std::function<void(std::stop_token)> next;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) {
                    draining_ = false;
                    return;
                }
                next = std::move(posted_.front().second);
                posted_.pop_front();
            }
            try {
                next(stop);
            } catch (...) {
            }
        }
    };
    bool started = false;
    try {
        started = start(drain);
    } catch (...) {
        // Nothing runs the queue: this job is taken back; jobs posted meanwhile wait
        // for the next post to start a task.
        std::lock_guard lock(mutex_);
        std::erase_if(posted_, [&](const auto& job) { return job.first == mine; });
        draining_ = false;
        throw;
    }
    if (started) return true;
    std::lock_guard lock(mutex_);
    posted_.clear();
    draining_ = false;
    return false;
}

void VolumeTasks::stopAll() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& task : tasks_) task->stop.request_stop();
    ended_.wait(lock, [&] { return tasks_.empty(); });
}

int VolumeTasks::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(tasks_.size());
}

}  // namespace tarvel
