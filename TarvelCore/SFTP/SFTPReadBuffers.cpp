/*
 * Lends read buffers from a small free list and takes them back when a lease is destroyed. The
 * lock covers only the list, so new buffers are allocated outside it.
 */
#include "SFTP/SFTPReadBuffers.h"

namespace tarvel {

std::shared_ptr<SFTPReadBuffers::Lease> SFTPReadBuffers::lend(size_t size) {
    if (size <= largest_) {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            auto bytes = std::move(free_.back());
            free_.pop_back();
            return std::make_shared<Lease>(weak_from_this(), std::move(bytes), size);
        }
    }
    // Every kept buffer has the largest size, so any later read of that size fits.
    return std::make_shared<Lease>(weak_from_this(), std::unique_ptr<char[]>(new char[size <= largest_ ? largest_ : size]),
                                   size);
}

void SFTPReadBuffers::giveBack(std::unique_ptr<char[]> bytes, size_t size) {
    // Tests the size that was asked for, so a small read's full-sized buffer is kept. A refused
    // buffer is freed on return.
    if (!bytes || size > largest_) return;
    std::lock_guard lock(mutex_);
    if (free_.size() < kept_) free_.push_back(std::move(bytes));
}

size_t SFTPReadBuffers::keptCount() const {
    std::lock_guard lock(mutex_);
    return free_.size();
}

}  // namespace tarvel
