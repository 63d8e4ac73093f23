// Buffers for ranged reads, kept between reads: a large read buffer that was freed
// would go back to the system and its pages would have to be found and cleared again
// by the next read, which costs more than the copy the read makes into it. A buffer
// is lent for one read and comes back when the last holder of its Lease lets go: the
// request that fills it may outlive a read that was cancelled or timed out, and holds
// the lease until it ends, so no later read is lent a buffer still being written. At
// most `kept` buffers of at most `largest` bytes each are kept; a larger read gets a
// buffer of its own that is not kept. Buffer contents are not cleared between reads.
// A lease that outlives the pool frees its buffer. Thread-safe.
// REQUIRES: owned by a std::shared_ptr (leases find the pool through it).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tarvel {

class SFTPReadBuffers : public std::enable_shared_from_this<SFTPReadBuffers> {
public:
    SFTPReadBuffers(size_t kept, size_t largest) : kept_(kept), largest_(largest) {}
    SFTPReadBuffers(const SFTPReadBuffers&) = delete;
    SFTPReadBuffers& operator=(const SFTPReadBuffers&) = delete;

    class Lease {
    public:
        Lease(std::weak_ptr<SFTPReadBuffers> owner, std::unique_ptr<char[]> bytes, size_t size)
            : owner_(std::move(owner)), bytes_(std::move(bytes)), size_(size) {}
        ~Lease() {
            if (auto owner = owner_.lock()) owner->giveBack(std::move(bytes_), size_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Exactly the size asked for.
        std::span<char> span() const { return {bytes_.get(), size_}; }

    private:
        std::weak_ptr<SFTPReadBuffers> owner_;
        std::unique_ptr<char[]> bytes_;
        size_t size_;
    };

    std::shared_ptr<Lease> lend(size_t size);
    size_t keptCount() const;

private:
    void giveBack(std::unique_ptr<char[]> bytes, size_t size);

    const size_t kept_;
    const size_t largest_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> free_;  // each `largest_` bytes
};

}  // namespace tarvel
