// Waits for a condition another thread brings about. It polls against a wall-clock
// limit, not a count of tries: on a loaded machine a count runs out before the other
// thread is scheduled. Only a failing test reaches the limit.
#pragma once

#include <chrono>
#include <thread>

namespace tarvel::testing {

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int spins = 0;; ++spins) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Yield first for quick hand-offs, then sleep a little so a waiting test does
        // not starve the thread it waits for on a machine with few cores.
        if (spins < 1000) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace tarvel::testing
