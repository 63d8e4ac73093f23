// Threads kept between short jobs, so that work done per file operation (a request
// with a time limit, a background close, a watchdog) does not make and end a thread
// each time: making one (its stack and heap found and cleared again) costs more than
// many such jobs. A job always gets a thread at once, an idle kept one (the one that
// parked last) or a new one, so jobs that wait on each other never wait for a thread.
// A thread left without work for `idleFor` ends, so the threads a burst made go again
// once the work is steady. Jobs may outlive their caller (the threads are never joined).
// Thread-safe.
#pragma once

#include "Platform/Clock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace tarvel {

class KeptThreads {
public:
    // The process's threads. Never destroyed: parked threads may outlive the statics
    // at exit.
    static KeptThreads& shared();  // in a forked child, starts afresh with no threads

    explicit KeptThreads(Duration idleFor = std::chrono::seconds(10));
    ~KeptThreads();
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // Runs `job` on an idle kept thread, else on a new one (std::system_error when
    // none can be made). Exceptions thrown by the job are the job's to catch.
    void run(std::function<void()> job);

    // Threads parked and waiting for a job now.
    size_t idle() const;

    // A job run for a scope: its token is stopped when the scope ends, which then
    // waits for the job to return (as a std::jthread does, on a kept thread).
    class Scoped {
    public:
        explicit Scoped(std::function<void(std::stop_token)> job, KeptThreads& threads = shared());
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        struct State;
        std::shared_ptr<State> state_;
    };

private:
    struct Parked;
    std::shared_ptr<Parked> parked_;
};

}  // namespace tarvel
