/*
 * Keeps the times that the stall limit compares, and binds one clock to each thread through a
 * thread-local pointer. Touches climb the whole parent chain, while copy counts go one level up at
 * most.
 */
#include "SFTP/SFTPProgress.h"

namespace tarvel {

namespace {
thread_local std::shared_ptr<SFTPProgress> boundClock;
}

// Dating the last copy a day back keeps a copy that never happened from holding off an own limit
// shorter than a day.
SFTPProgress::SFTPProgress(Clock& clock, std::shared_ptr<SFTPProgress> also)
    : clock_(clock), also_(std::move(also)), last_(clock.uptime()), copied_(last_ - std::chrono::hours(24)) {}

void SFTPProgress::touch() {
    for (SFTPProgress* p = this; p; p = p->also_.get()) {
        auto now = clock_.uptime();
        // Released at the end of each pass, so no two clocks are locked together.
        std::lock_guard lock(p->mutex_);
        p->last_ = now;
    }
}

void SFTPProgress::copying(bool started) {
    SFTPProgress& target = also_ ? *also_ : *this;
    auto now = clock_.uptime();
    std::lock_guard lock(target.mutex_);
    target.copies_ += started ? 1 : -1;
    target.copied_ = now;
}

Duration SFTPProgress::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

int64_t SFTPProgress::copies() const {
    std::lock_guard lock(mutex_);
    return copies_;
}

Duration SFTPProgress::copied() const {
    std::lock_guard lock(mutex_);
    return copied_;
}

std::shared_ptr<SFTPProgress> SFTPProgress::current() { return boundClock; }

// Keeps the outer binding so that nested scopes restore it in reverse order.
SFTPProgress::Scope::Scope(std::shared_ptr<SFTPProgress> clock) : previous_(std::move(boundClock)) {
    boundClock = std::move(clock);
}

SFTPProgress::Scope::~Scope() { boundClock = std::move(previous_); }

}  // namespace tarvel
