// The one source of random bytes for keys, nonces, PKCE verifiers and states.
//
// Bytes come from the kernel (getrandom); a test may install a deterministic source
// for the current process with ScopedRandomSource so golden files can be made.
// Never fails: a kernel that cannot give random bytes aborts the process rather
// than hand out predictable keys. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarvel {

// `count` random bytes.
std::string randomBytes(size_t count);
// Fills `out` with random bytes.
void fillRandom(void* out, size_t count);

// Replaces the source for the whole process while it lives (tests only).
class ScopedRandomSource {
public:
    using Source = std::function<void(void* out, size_t count)>;
    explicit ScopedRandomSource(Source source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    Source previous_;
};

}  // namespace tarvel
