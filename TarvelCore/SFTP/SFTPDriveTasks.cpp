#include "SFTP/SFTPDriveTasks.h"

#include "SFTP/SFTPProgress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvel::SFTPDriveTasks {

namespace {

// Threads kept between fan-outs: a ranged read of 8 MiB runs 33 pieces, and making
// and ending a thread for each (its stack and heap found and cleared again) costs
// more than the piece's own work. A job always gets a thread at once, an idle one or
// a new one, so items that wait on each other never wait for a thread. A thread
// left without work for a while ends.
class Threads {
public:
    // Never destroyed: parked threads may outlive the statics at exit.
    static Threads& shared() {
        static Threads* threads = new Threads;
        return *threads;
    }

    void run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            // Every queued job has an idle thread of its own.
            if (idle_ > queued_.size()) {
                queued_.push_back(std::move(job));
                ready_.notify_one();
                return;
            }
        }
        std::thread([this, job = std::move(job)]() mutable {
            job();
            job = nullptr;
            park();
        }).detach();
    }

private:
    static constexpr auto kIdle = std::chrono::seconds(10);

    void park() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = ready_.wait_for(lock, kIdle, [&] { return !queued_.empty(); });
            --idle_;
            if (!got) return;
            std::function<void()> job = std::move(queued_.front());
            queued_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queued_;
    size_t idle_ = 0;
};

}  // namespace

void boundedEach(size_t count, int width, std::stop_token stop,
                 const std::function<void(size_t, std::stop_token)>& work) {
    if (count == 0) return;
    std::stop_source cancel;
    std::stop_callback forward(stop, [&] { cancel.request_stop(); });
    std::atomic<size_t> next{0};
    std::mutex failMutex;
    std::exception_ptr failure;
    const std::shared_ptr<SFTPProgress> progress = SFTPProgress::current();
    auto worker = [&] {
        SFTPProgress::Scope bound(progress);
        while (!cancel.stop_requested()) {
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                work(i, cancel.get_token());
            } catch (...) {
                std::lock_guard lock(failMutex);
                if (!failure) failure = std::current_exception();
                cancel.request_stop();
                return;
            }
        }
    };
    const size_t n = std::min(count, static_cast<size_t>(std::max(width, 1)));
    std::mutex doneMutex;
    std::condition_variable allDone;
    size_t running = n;
    for (size_t t = 0; t < n; ++t) {
        try {
            Threads::shared().run([&] {
                worker();
                std::lock_guard lock(doneMutex);
                if (--running == 0) allDone.notify_all();
            });
        } catch (...) {
            // No thread to be had: what started finishes, the rest never starts.
            {
                std::lock_guard lock(failMutex);
                if (!failure) failure = std::current_exception();
            }
            cancel.request_stop();
            std::lock_guard lock(doneMutex);
            running -= n - t;
            break;
        }
    }
    {
        std::unique_lock lock(doneMutex);
        allDone.wait(lock, [&] { return running == 0; });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tarvel::SFTPDriveTasks
