// The daemon's memory after a burst of work. glibc keeps what a thread freed in that
// thread's arena for reuse, and once a large buffer has been freed it serves later
// ones (the kernel's 1 MiB write copies, made on one thread and freed on another)
// from the arenas too, so after sixteen writers the process would hold their peak
// for good. Returning every large buffer at once would make busy reads and writes
// find and clear their pages again; instead IdleTrim hands the free memory of every
// arena back (malloc_trim) once the drive has served requests and then stayed idle
// for a whole period. The work counted is the caller's: the drive's requests, and
// the clouds' own work that goes on after them (uploads landing, change passes).
// What the caller's caches keep for idle use (SQLite's page caches) is let go by the
// trim it passes, before the heap is handed back.
// Thread-safety: check() may be called from any thread; the watcher runs on its own
// thread, stopped by the destructor.
#pragma once

#include "Platform/Clock.h"

#include <memory>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace tarvel {

class Clouds;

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

    // Hands the free memory of every arena back to the system (the default trim).
    static void handBackHeap();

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

// glibc gives each new thread a heap arena of its own, up to eight per core; after
// sixteen writers and the uploads they start, the freed memory of dozens of arenas
// stays scattered over pages that each still hold a live block, and no trim can hand
// those back. A few shared arenas keep the drive's peak and its idle memory close to
// what it uses. Call before the daemon makes its threads.
inline constexpr int kHeapArenas = 4;
void limitHeapArenas(int arenas = kHeapArenas);

// The mounted drive's trim: work is the requests `served` plus the commits of the
// clouds' stores (uploads landing after the writes that made them) and the change
// passes of their stacks (a scan that found nothing still used memory); the trim lets
// the stores' idle connections drop their caches, then runs `handBack`.
std::unique_ptr<IdleTrim> makeDriveTrim(std::function<uint64_t()> served, Clouds& clouds,
                                        Clock& clock = Clock::system(), Duration period = IdleTrim::kPeriod,
                                        std::function<void()> handBack = IdleTrim::handBackHeap);

}  // namespace tarvel
