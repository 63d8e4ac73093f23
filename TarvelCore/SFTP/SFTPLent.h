// What a request borrows from its caller: the bytes of an upload chunk, a place on
// the caller's stack for an answer.
//
// SFTPRunner runs every request on a thread of its own and resumes the caller at a
// time-out or a cancel while the request runs on, so the request may outlive the
// memory its caller lent it. It reaches that memory only inside use(); the caller
// calls end() on every way out of the call (an EndLent does), which waits for a use in
// progress to finish and makes every later use throw Cancelled. A use is short (a
// copy into a packet), so the caller never waits on the server.
// Thread-safe.
#pragma once

#include "Platform/Cancelled.h"

#include <memory>
#include <mutex>

namespace tarvel {

class SFTPLent {
public:
    // Runs `touch` while the caller still waits, and returns what it returns; throws
    // Cancelled once end() ran.
    template <typename F>
    decltype(auto) use(F&& touch) {
        std::lock_guard lock(mutex_);
        if (ended_) throw Cancelled();
        return touch();
    }
    // Takes the memory back: waits for a use in progress. Idempotent.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

private:
    std::mutex mutex_;
    bool ended_ = false;
};

// Ends a loan when the caller's scope ends, however it ends.
class EndLent {
public:
    explicit EndLent(std::shared_ptr<SFTPLent> lent) : lent_(std::move(lent)) {}
    ~EndLent() { lent_->end(); }
    EndLent(const EndLent&) = delete;
    EndLent& operator=(const EndLent&) = delete;

private:
    std::shared_ptr<SFTPLent> lent_;
};

}  // namespace tarvel
