/*
 * A watcher thread samples a work counter once a period and compares it with the sample before. A
 * change marks the process busy; the first unchanged sample after that trims once and clears the
 * mark. The clock and the clouds are held by reference, so they must outlive the watcher.
 */
#include "tarveldrive_fs/IdleTrim.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/FsLog.h"

#include <malloc.h>

namespace tarvel {

IdleTrim::IdleTrim(std::function<uint64_t()> served, Clock& clock, Duration period, std::function<void()> trim)
    : served_(std::move(served)), trim_(std::move(trim)) {
    if (!trim_) trim_ = handBackHeap;
    // Read before the thread starts, so earlier work isn't taken for new.
    seen_ = served_();
    watcher_ = std::jthread([this, &clock, period](std::stop_token stop) {
        while (clock.sleepFor(period, stop)) check();
    });
}

void IdleTrim::handBackHeap() { malloc_trim(0); }

IdleTrim::~IdleTrim() {
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
}

bool IdleTrim::check() {
    const uint64_t now = served_();
    const uint64_t before = seen_.exchange(now);
    if (now != before) {
        busy_ = true;
        return false;
    }
    // With counts 0, 5, 5, 5 at successive looks, only the third look trims.
    if (!busy_.exchange(false)) return false;
    trim_();
    fsLog().debug("fs: idle after work; free memory handed back");
    return true;
}

void limitHeapArenas(int arenas) { mallopt(M_ARENA_MAX, arenas); }

std::unique_ptr<IdleTrim> makeDriveTrim(std::function<uint64_t()> served, Clouds& clouds, Clock& clock,
                                        Duration period, std::function<void()> handBack) {
    return std::make_unique<IdleTrim>(
        [served = std::move(served), &clouds] { return served() + clouds.storeCommits() + clouds.syncPasses(); },
        clock, period,
        [&clouds, handBack = std::move(handBack)] {
            clouds.releaseIdleMemory();
            handBack();
        });
}

}  // namespace tarvel
