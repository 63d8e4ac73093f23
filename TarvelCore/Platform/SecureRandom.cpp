#include "Platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tarvel {

namespace {
std::mutex sourceMutex;
ScopedRandomSource::Source testSource;

void kernelRandom(void* out, size_t count) {
    auto* p = static_cast<unsigned char*>(out);
    while (count > 0) {
        ssize_t n = ::getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
}
}  // namespace

void fillRandom(void* out, size_t count) {
    {
        std::lock_guard lock(sourceMutex);
        if (testSource) {
            testSource(out, count);
            return;
        }
    }
    kernelRandom(out, count);
}

std::string randomBytes(size_t count) {
    std::string s(count, '\0');
    fillRandom(s.data(), count);
    return s;
}

ScopedRandomSource::ScopedRandomSource(Source source) {
    std::lock_guard lock(sourceMutex);
    previous_ = std::move(testSource);
    testSource = std::move(source);
}

ScopedRandomSource::~ScopedRandomSource() {
    std::lock_guard lock(sourceMutex);
    testSource = std::move(previous_);
}

}  // namespace tarvel
