#include "ChunkedReads/RangePlanner.h"

#include <algorithm>

namespace tarvel::RangePlanner {

using ChunkMath::chunkSize;

Span byteRange(Span chunks, int64_t fileSize) {
    if (chunks.lower == chunks.upper) return {};
    int64_t start = chunks.lower * chunkSize;
    return {start, std::max(start, std::min(chunks.upper * chunkSize, fileSize))};
}

std::vector<Span> runs(std::vector<int64_t> chunks) {
    std::sort(chunks.begin(), chunks.end());
    std::vector<Span> out;
    for (int64_t n : chunks) {
        if (!out.empty() && n == out.back().upper) out.back().upper = n + 1;
        else if (out.empty() || n >= out.back().upper) out.push_back({n, n + 1});
    }
    return out;
}

}  // namespace tarvel::RangePlanner
