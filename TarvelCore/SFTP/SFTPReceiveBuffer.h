// The bytes a session has received and not yet dispatched, in memory the kernel backs
// only where bytes were written: the buffer must be as large as the channel's window
// (its size is what the channel is asked to read, which sets the window), but a session
// that only lists, stats and writes small files fills just its first pages, while a
// zeroed heap buffer would hold the whole window from the start. Not thread-safe.
#pragma once

#include <cstddef>

namespace tarvel {

class SFTPReceiveBuffer {
public:
    // Throws std::bad_alloc when the memory cannot be mapped.
    explicit SFTPReceiveBuffer(size_t size);
    ~SFTPReceiveBuffer();
    SFTPReceiveBuffer(const SFTPReceiveBuffer&) = delete;
    SFTPReceiveBuffer& operator=(const SFTPReceiveBuffer&) = delete;

    char* data() { return data_; }
    size_t size() const { return size_; }
    // Grows or shrinks to `size`, keeping the bytes both sizes hold. Throws std::bad_alloc.
    void resize(size_t size);

private:
    char* data_;
    size_t size_;
};

}  // namespace tarvel
