// A counting semaphore with first-come, first-served waiting: the read slots (24)
// and write slots (32) that bound how many file-content requests one SFTP drive has
// in flight.
//
// take() returns at once while a slot is free, else waits in line; give() hands a
// returned slot straight to the longest waiter (the count stays 0, so a newcomer can
// never overtake the line), or counts it free. take() ignores cancellation: a waiter
// gets its slot in turn and must give it back. Every give() must answer one completed
// take(); the semaphore does not check this. Thread-safe; give() never blocks, so it
// may run on an I/O thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tarvel {

class SFTPSlots {
public:
    explicit SFTPSlots(int64_t count) : free_(count) {}
    SFTPSlots(const SFTPSlots&) = delete;
    SFTPSlots& operator=(const SFTPSlots&) = delete;

    void take();
    void give();

    int64_t freeCount() const;
    size_t waitingCount() const;

private:
    // Each waiter is woken on its own: a give() wakes the one it grants, never the
    // whole line (hundreds of pieces may wait on a busy drive).
    struct Waiter {
        bool granted = false;
        std::condition_variable granted_;
    };
    mutable std::mutex mutex_;
    int64_t free_;
    std::deque<Waiter*> waiting_;
};

}  // namespace tarvel
