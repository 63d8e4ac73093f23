// Which parts of one chunk the cache holds when it does not hold the whole chunk: a
// random read keeps only the window it fetched. The parts' bytes sit at their own
// offsets in one sparse file beside the chunk files; this map, in a small file of its
// own replaced atomically, says which ranges of that file are real.
//
// Each part carries the SHA-256 of its bytes. Neither file is synced, so after a
// crash the map may name bytes that never reached the disk: a part read back from a
// map on disk is checked against its digest on its first use, and dropped when it
// does not match. A part this process wrote is known good.
//
// Text form: "tdparts 1 <chunk length>\n", then one "<offset> <length> <hex digest>\n"
// per part, decimal without signs or leading zeros. parse() refuses anything else.
// A plain value; its owner serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct ChunkPart {
    int64_t offset = 0;  // in the chunk
    int64_t length = 0;
    std::string digest;  // hex SHA-256 of the bytes, 64 characters
    bool verified = false;
    int64_t end() const { return offset + length; }
};

class ChunkParts {
public:
    // Parts kept per chunk; the oldest goes past it.
    static constexpr size_t maxParts = 32;

    explicit ChunkParts(int64_t chunkLength) : chunkLength_(chunkLength) {}

    int64_t chunkLength() const { return chunkLength_; }
    const std::vector<ChunkPart>& parts() const { return parts_; }
    // The summed lengths (overlaps counted twice): what the cache charges for them.
    int64_t bytes() const;
    // The part holding all of [offset, offset + length); none when no single part does.
    const ChunkPart* covering(int64_t offset, int64_t length) const;
    // Adds a part of `bytes` at `offset` (known good), dropping the parts it contains.
    // REQUIRES: a non-empty range inside the chunk.
    void add(int64_t offset, std::string_view bytes);
    // Marks the part at exactly [offset, offset + length) good, or drops it.
    void settle(int64_t offset, int64_t length, bool good);

    std::string serialize() const;
    // None for a text that is not exactly the form above, or whose parts do not lie
    // inside a chunk of at most 4 MiB. Parts parsed are unverified.
    static std::optional<ChunkParts> parse(std::string_view text);

    static std::string digestOf(std::string_view bytes);

private:
    int64_t chunkLength_;
    std::vector<ChunkPart> parts_;  // oldest first
};

}  // namespace tarvel
