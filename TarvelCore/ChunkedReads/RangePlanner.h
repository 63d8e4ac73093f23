// Turns chunk numbers into the byte ranges a reader asks a cloud for: the plaintext
// bytes of an ordinary file, or the stored bytes of the segments that hold those
// chunks in an encrypted file (4 MiB plaintext segments line up one to one with
// chunks). Pure functions.
#pragma once

#include "ChunkedReads/ChunkMath.h"

#include <vector>

namespace tarvel::RangePlanner {

// The plaintext bytes of `chunks`, clipped to the end of the file (a first chunk
// starting exactly at the end gives an empty range there). Throws
// std::invalid_argument for a negative or reversed range or size, and
// std::out_of_range when the first chunk starts past the end of the file.
Span byteRange(Span chunks, int64_t fileSize);
// The numbers grouped into maximal contiguous ranges, ascending; duplicates merged.
std::vector<Span> runs(std::vector<int64_t> chunks);
// The range to request: byteRange for an ordinary file; for an encrypted one the
// stored segments covering those chunks, from 0 (the header included) when
// `withHeader` is set and the range starts at chunk 0. Throws as byteRange, and for an
// encrypted file larger than the format holds as TDE1::ciphertextRange.
Span driveRange(Span chunks, int64_t fileSize, bool encrypted, bool withHeader);

}  // namespace tarvel::RangePlanner
