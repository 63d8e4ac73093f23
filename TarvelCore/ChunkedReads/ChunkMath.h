// Cloud files are read, cached and prefetched in fixed 4 MiB chunks (the segment
// size of the encrypted format, so one chunk of an encrypted file's plaintext is one
// segment). ChunkMath maps byte ranges to chunk numbers, ChunkKey names one cached
// chunk of one content version of one file, and SequentialReadDetector turns a
// file's stream of reads into read-ahead ranges. Plain values; the detector's owner
// serialises its calls.
#pragma once

#include "Encryption/TDE1.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// A half-open range [lower, upper) of chunk numbers or byte offsets.
using Span = TDE1::Range;

namespace ChunkMath {

inline constexpr int64_t chunkSize = 4'194'304;

// Sizes beyond this lie outside the defined range and count as no chunks. Records
// from the clouds never carry one (the largest encrypted file is far smaller).
inline constexpr int64_t maxFileSize = INT64_MAX - chunkSize;
static_assert(TDE1::maxCiphertextSize <= maxFileSize);

int64_t chunkCount(int64_t fileSize);
// The chunks that hold bytes [offset, offset + length) of the file; empty for a
// negative offset, an offset at or past the end, or a sum that would overflow.
Span chunks(int64_t offset, int64_t length, int64_t fileSize);
// The length chunk `index` must have: min(4 MiB, fileSize - index * 4 MiB), 0 past the end.
int64_t chunkLength(int64_t index, int64_t fileSize);

}  // namespace ChunkMath

struct ChunkKey {
    std::string driveId;
    std::string contentVersion;  // md5 when known, else the version in decimal, else "0"
    int64_t index = 0;
    friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

class SequentialReadDetector {
public:
    static constexpr int64_t block = 8;

    // Records a read of chunks `range` of a file with `chunkCount` chunks and returns
    // the ranges to read ahead, in order (possibly none).
    std::vector<Span> record(Span range, int64_t chunkCount);
    // Whether `record` would count a read of `range` as continuing the reads before
    // it (it starts at or right after the last chunk read); false for an empty range.
    bool continues(Span range) const;

    std::optional<int64_t> last() const { return last_; }
    int64_t streak() const { return streak_; }

private:
    std::optional<int64_t> last_;
    int64_t streak_ = 0;
};

}  // namespace tarvel

template <>
struct std::hash<tarvel::ChunkKey> {
    size_t operator()(const tarvel::ChunkKey& k) const noexcept {
        size_t h = std::hash<std::string>()(k.driveId);
        h ^= std::hash<std::string>()(k.contentVersion) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<int64_t>()(k.index) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};
