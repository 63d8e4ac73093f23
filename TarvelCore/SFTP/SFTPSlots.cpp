#include "SFTP/SFTPSlots.h"

namespace tarvel {

void SFTPSlots::take() {
    std::unique_lock lock(mutex_);
    if (free_ > 0) {
        --free_;
        return;
    }
    Waiter me;
    waiting_.push_back(&me);
    me.granted_.wait(lock, [&] { return me.granted; });
}

void SFTPSlots::give() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        ++free_;
        return;
    }
    Waiter* first = waiting_.front();
    waiting_.pop_front();
    first->granted = true;
    // Under the lock: the waiter cannot return (and its condition go) before this.
    first->granted_.notify_one();
}

int64_t SFTPSlots::freeCount() const {
    std::lock_guard lock(mutex_);
    return free_;
}

size_t SFTPSlots::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace tarvel
