#include "SFTP/SFTPReceiveBuffer.h"

#include <sys/mman.h>

#include <new>

namespace tarvel {

namespace {
char* mapped(void* p) {
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(p);
}
}  // namespace

SFTPReceiveBuffer::SFTPReceiveBuffer(size_t size)
    : data_(mapped(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))), size_(size) {}

SFTPReceiveBuffer::~SFTPReceiveBuffer() { ::munmap(data_, size_); }

void SFTPReceiveBuffer::resize(size_t size) {
    data_ = mapped(::mremap(data_, size_, size, MREMAP_MAYMOVE));
    size_ = size;
}

}  // namespace tarvel
