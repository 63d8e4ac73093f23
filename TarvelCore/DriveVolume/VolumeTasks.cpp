#include "DriveVolume/VolumeTasks.h"

#include <vector>

namespace tarvel {

bool VolumeTasks::start(std::function<void(std::stop_token)> body) {
    std::list<Task> finished;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), tasks_, it);
            it = next;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        tasks_.push_back(Task{done, std::jthread([body = std::move(body), done](std::stop_token stop) {
                                  try {
                                      body(stop);
                                  } catch (...) {
                                      // Tasks report through their own state; nothing escapes a thread.
                                  }
                                  done->store(true);
                              })});
    }
    // Joined outside the lock: a finished thread may still be returning.
    return true;
}

void VolumeTasks::stopAll() {
    std::list<Task> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        all.swap(tasks_);
    }
    for (Task& t : all) t.thread.request_stop();
    for (Task& t : all)
        if (t.thread.joinable()) t.thread.join();
}

int VolumeTasks::running() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Task& t : tasks_)
        if (!t.done->load()) ++n;
    return n;
}

}  // namespace tarvel
