// Dropbox's content hash computed as the bytes go by: SHA-256 of each 4 MiB block,
// then SHA-256 of the block digests in order, as 64 lower-case hex digits. Bytes may
// come in pieces of any size; only the two running digests are held, never a block,
// so a file is hashed in one pass straight from whatever buffer reads it.
// Not thread-safe: one hasher per stream. Movable, not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvel::dropbox {

class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(ContentHasher&&) noexcept;
    ContentHasher& operator=(ContentHasher&&) noexcept;

    void update(std::string_view bytes);
    // The hash of everything given so far. REQUIRES: called once; the hasher is
    // spent afterwards.
    std::string finish();

private:
    struct Digests;
    std::unique_ptr<Digests> d_;
};

}  // namespace tarvel::dropbox
