/*
 * Spreads numbered work items over kept threads and returns once every worker it started has left.
 * The workers share an atomic counter that hands out indexes, a stop source tripped by the first
 * failure or by the caller's token, and the first exception, which is rethrown on the calling
 * thread. They reach these locals by reference, so the wait at the end has to come before any exit
 * once a worker has started.
 */
#include "SFTP/SFTPDriveTasks.h"

#include "Platform/KeptThreads.h"
#include "SFTP/SFTPProgress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace tarvel::SFTPDriveTasks {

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
            KeptThreads::shared().run([&] {
                worker();
                std::lock_guard lock(doneMutex);
                // Notifying under the lock keeps the waiting caller from returning, and destroying
                // the condition variable, while the notify is still running.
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
            // Takes off the workers that never started, the failed one included: with n = 4 and a
            // failure at t = 2, two are removed and the wait covers the other two.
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
