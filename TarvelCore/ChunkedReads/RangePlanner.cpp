/*
 * Converts chunk numbers to byte ranges with overflow-checked multiplication. driveRange() builds
 * on byteRange(), so its argument checks and clipping to the file's end apply before the plaintext
 * range is mapped to stored bytes; runs() works apart from them and merges chunk numbers into
 * ranges.
 */
#include "ChunkedReads/RangePlanner.h"

#include <algorithm>
#include <stdexcept>

namespace tarvel::RangePlanner {

using ChunkMath::chunkSize;

Span byteRange(Span chunks, int64_t fileSize) {
    if (chunks.lower == chunks.upper) return {};
    if (chunks.lower < 0 || chunks.upper < chunks.lower || fileSize < 0)
        throw std::invalid_argument("byteRange: bad chunk range or size");
    int64_t start = 0, end = 0;
    if (__builtin_mul_overflow(chunks.lower, chunkSize, &start) || start > fileSize)
        throw std::out_of_range("byteRange: chunks beyond the end of the file");
    // A product past the 64-bit range lies past any end of file.
    if (__builtin_mul_overflow(chunks.upper, chunkSize, &end) || end > fileSize) end = fileSize;
    return {start, end};
}

std::vector<Span> runs(std::vector<int64_t> chunks) {
    std::sort(chunks.begin(), chunks.end());
    std::vector<Span> out;
    for (int64_t n : chunks) {
        // A repeat of the last number is below `upper` and matches neither branch: 3, 4, 4, 7
        // gives {3, 5} and {7, 8}.
        if (!out.empty() && n == out.back().upper) out.back().upper = n + 1;
        else if (out.empty() || n >= out.back().upper) out.push_back({n, n + 1});
    }
    return out;
}

Span driveRange(Span chunks, int64_t fileSize, bool encrypted, bool withHeader) {
    Span plain = byteRange(chunks, fileSize);
    if (!encrypted) return plain;
    // An empty range still covers segment 0, whose tag every encrypted file has.
    if (plain.empty()) plain = {0, 1};
    Span stored = TDE1::ciphertextRange(plain, fileSize).byteRange;
    // Stretches the range back over the header, so one request brings both.
    if (withHeader && chunks.lower == 0) stored.lower = 0;
    return stored;
}

}  // namespace tarvel::RangePlanner
