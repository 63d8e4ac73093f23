// The background tasks one volume starts (fetches, refresh workers, recovery, the
// trash probe, read-wait watchers, the flusher): one thread each, every task handed
// a stop token. stopAll() asks every task to stop and waits for all of them; after
// it, start() runs nothing. Finished threads are joined lazily.
// Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarvel {

class VolumeTasks {
public:
    VolumeTasks() = default;
    ~VolumeTasks() { stopAll(); }
    VolumeTasks(const VolumeTasks&) = delete;
    VolumeTasks& operator=(const VolumeTasks&) = delete;

    // Runs `body` on a new thread; false (and nothing runs) once stopAll began.
    bool start(std::function<void(std::stop_token)> body);
    void stopAll();
    // Tasks started and not finished yet.
    int running() const;

private:
    struct Task {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    mutable std::mutex mutex_;
    std::list<Task> tasks_;
    bool stopping_ = false;
};

}  // namespace tarvel
