// Turns chunk numbers into the byte ranges a reader asks a cloud for: the plaintext
// bytes of an ordinary file, or the stored bytes of the segments that hold those
// chunks in an encrypted file (4 MiB plaintext segments line up one to one with
// chunks). Pure functions.
#pragma once

#include "ChunkedReads/ChunkMath.h"

#include <vector>

namespace tarvel::RangePlanner {

// REQUIRES: the range's chunks belong to the file (below chunkCount(fileSize)).
Span byteRange(Span chunks, int64_t fileSize);
// The numbers grouped into maximal contiguous ranges, ascending; duplicates merged.
std::vector<Span> runs(std::vector<int64_t> chunks);
// The range to request: byteRange for an ordinary file; for an encrypted one the
// stored segments covering those chunks, from 0 (the header included) when
// `withHeader` is set and the range starts at chunk 0.
Span driveRange(Span chunks, int64_t fileSize, bool encrypted, bool withHeader);

}  // namespace tarvel::RangePlanner
