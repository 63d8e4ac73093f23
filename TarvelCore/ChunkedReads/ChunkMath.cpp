/*
 * Maps byte offsets to chunk numbers by integer division, and predicts which chunks a reader will
 * want next. record() asks continues() before it moves last_, which both share, so calls must come
 * in read order. A jump clears the streak and predicts nothing; a continued read gets a short
 * range at first and whole blocks later.
 */
#include "ChunkedReads/ChunkMath.h"

#include <algorithm>

namespace tarvel {

namespace ChunkMath {

int64_t chunkCount(int64_t fileSize) {
    if (fileSize <= 0 || fileSize > maxFileSize) return 0;
    return (fileSize + chunkSize - 1) / chunkSize;
}

Span chunks(int64_t offset, int64_t length, int64_t fileSize) {
    int64_t sum;
    if (offset < 0 || length < 0 || __builtin_add_overflow(offset, length, &sum)) return {};
    int64_t end = std::min(sum, fileSize);
    if (offset >= end) return {};
    return {offset / chunkSize, (end - 1) / chunkSize + 1};
}

int64_t chunkLength(int64_t index, int64_t fileSize) {
    if (index < 0 || index >= chunkCount(fileSize)) return 0;
    return std::min(chunkSize, fileSize - index * chunkSize);
}

}  // namespace ChunkMath

bool SequentialReadDetector::continues(Span range) const {
    return range.lower != range.upper && last_ && (range.lower == *last_ || range.lower == *last_ + 1);
}

std::vector<Span> SequentialReadDetector::record(Span range, int64_t n) {
    if (range.lower == range.upper) return {};
    const int64_t hi = range.upper;
    if (!continues(range)) {
        streak_ = 0;
        last_ = hi - 1;
        return {};
    }
    // Counts only chunks newly reached: with last_ at 5, a read of {5, 7} adds 1 and a repeat of
    // {5, 6} adds 0.
    streak_ += (hi - 1) - *last_;
    last_ = hi - 1;

    std::vector<Span> out;
    auto add = [&](int64_t a, int64_t b) {
        a = std::clamp<int64_t>(a, 0, std::max<int64_t>(n, 0));
        b = std::clamp<int64_t>(b, 0, std::max<int64_t>(n, 0));
        if (a != b) out.push_back({a, b});
    };
    if (streak_ < 4) {
        add(hi, hi + 2);
        return out;
    }
    // With hi = 15 and n = 20 this gives {15, 16} and {16, 20}; the third range clamps to nothing
    // and is dropped.
    int64_t base = (hi / block) * block;
    add(hi, std::min(hi + 2, base + block));
    add(base + block, base + 2 * block);
    add(base + 2 * block, base + 3 * block);
    return out;
}

}  // namespace tarvel
