// Buffers for ranged reads, kept between reads: a large read buffer that was freed
// would go back to the system and its pages would have to be found and cleared again
// by the next read, which costs more than the copy the read makes into it. A buffer
// is lent for one read and comes back when its Lease ends. At most `kept` buffers of
// at most `largest` bytes each are kept; a larger read gets a buffer of its own that
// is not kept. Buffer contents are not cleared between reads. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tarvel {

class SFTPReadBuffers {
public:
    SFTPReadBuffers(size_t kept, size_t largest) : kept_(kept), largest_(largest) {}
    SFTPReadBuffers(const SFTPReadBuffers&) = delete;
    SFTPReadBuffers& operator=(const SFTPReadBuffers&) = delete;

    class Lease {
    public:
        Lease(SFTPReadBuffers& owner, std::unique_ptr<char[]> bytes, size_t size)
            : owner_(owner), bytes_(std::move(bytes)), size_(size) {}
        ~Lease() { owner_.giveBack(std::move(bytes_), size_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Exactly the size asked for.
        std::span<char> span() const { return {bytes_.get(), size_}; }

    private:
        SFTPReadBuffers& owner_;
        std::unique_ptr<char[]> bytes_;
        size_t size_;
    };

    Lease lend(size_t size);
    size_t keptCount() const;

private:
    void giveBack(std::unique_ptr<char[]> bytes, size_t size);

    const size_t kept_;
    const size_t largest_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> free_;  // each `largest_` bytes
};

}  // namespace tarvel
