// The daemon's memory after a burst of work. glibc keeps what a thread freed in that
// thread's arena for reuse, and once a large buffer has been freed it serves later
// ones (the kernel's 1 MiB write copies, made on one thread and freed on another)
// from the arenas too, so after sixteen writers the process would hold their peak
// for good. Returning every large buffer at once would make busy reads and writes
// find and clear their pages again; instead IdleTrim hands the free memory of every
// arena back (malloc_trim) once the drive has served requests and then stayed idle
// for a whole period.
// Thread-safety: check() may be called from any thread; the watcher runs on its own
// thread, stopped by the destructor.
#pragma once

#include "Platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace tarvel {

class IdleTrim {
public:
    static constexpr Duration kPeriod = std::chrono::seconds(10);

    // `served` counts the requests served so far; `trim` hands memory back
    // (malloc_trim when none). Watches every `period` of `clock` until destroyed.
    IdleTrim(std::function<uint64_t()> served, Clock& clock = Clock::system(), Duration period = kPeriod,
             std::function<void()> trim = {});
    ~IdleTrim();
    IdleTrim(const IdleTrim&) = delete;
    IdleTrim& operator=(const IdleTrim&) = delete;

    // One look: trims when requests were served before the last look and none since.
    // True when it trimmed.
    bool check();

private:
    std::function<uint64_t()> served_;
    std::function<void()> trim_;
    std::atomic<uint64_t> seen_{0};
    std::atomic<bool> busy_{false};
    std::jthread watcher_;
};

}  // namespace tarvel
