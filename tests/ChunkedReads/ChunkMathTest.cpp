/*
 * Checks the arithmetic that cuts a file into 4 MiB chunks and turns spans of chunks into byte
 * ranges. ChunkMath maps sizes and offsets to chunk numbers, SequentialReadDetector turns the
 * chunks just read into spans to fetch ahead, and RangePlanner groups chunks into runs and
 * converts a span to offsets in the plain or stored file. Spans are half-open, so {0, 2} means
 * chunks 0 and 1. The detector keeps state between record calls, so their order matters.
 */
#include "ChunkedReads/ChunkMath.h"
#include "ChunkedReads/RangePlanner.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

constexpr int64_t MiB = 1024 * 1024;

TEST(ChunkMathTest, CountsAndRanges) {
    EXPECT_EQ(ChunkMath::chunkCount(0), 0);
    EXPECT_EQ(ChunkMath::chunkCount(1), 1);
    EXPECT_EQ(ChunkMath::chunkCount(4'194'304), 1);
    EXPECT_EQ(ChunkMath::chunkCount(4'194'305), 2);
    EXPECT_EQ(ChunkMath::chunkCount(INT64_MAX), 0);

    // Offset 4'194'303 with length 2 takes the last byte of chunk 0 and the first of chunk 1,
    // hence {0, 2}. A 100 MiB request on a 5 MiB file is cut at the file's end and also gives two
    // chunks. Empty, negative and past-the-end requests give {0, 0}.
    struct Case {
        int64_t offset, length, size;
        Span expected;
    } cases[] = {
        {0, 0, 10, {0, 0}},
        {10, 5, 10, {0, 0}},
        {-1, 10, 10, {0, 0}},
        {4'194'303, 2, 8'388'608, {0, 2}},
        {0, 100 * MiB, 5 * MiB, {0, 2}},
        {INT64_MAX - 1, 10, INT64_MAX, {0, 0}},  // the sum would overflow
    };
    for (const Case& c : cases) EXPECT_EQ(ChunkMath::chunks(c.offset, c.length, c.size), c.expected) << c.offset;

    EXPECT_EQ(ChunkMath::chunkLength(0, 5 * MiB), 4 * MiB);
    EXPECT_EQ(ChunkMath::chunkLength(1, 5 * MiB), MiB);
    EXPECT_EQ(ChunkMath::chunkLength(2, 5 * MiB), 0);
}

std::string show(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans) out += (out.empty() ? "" : " ") + std::to_string(s.lower) + ".." + std::to_string(s.upper);
    return out;
}

TEST(SequentialReadDetectorTest, ChunkByChunkSequence) {
    // From the second read on, the next two chunks are asked for. Once four chunks have followed
    // on, the two aligned blocks of eight after the current one are added: after chunk 4 the
    // position is 5, inside 0..8, so 8..16 and 16..24 join 5..7. After chunk 6 the near span
    // shrinks to 7..8, since 8..16 holds the rest.
    SequentialReadDetector d;
    const char* expected[] = {
        "", "2..4", "3..5", "4..6", "5..7 8..16 16..24", "6..8 8..16 16..24", "7..8 8..16 16..24",
        "8..10 16..24 24..32", "9..11 16..24 24..32",
    };
    for (int64_t i = 0; i <= 8; ++i) EXPECT_EQ(show(d.record({i, i + 1}, 100)), expected[i]) << "chunk " << i;
}

TEST(SequentialReadDetectorTest, ResetsRepeatsAndClamps) {
    SequentialReadDetector d;
    EXPECT_EQ(show(d.record({3, 3}, 10)), "");
    EXPECT_FALSE(d.last().has_value());
    EXPECT_EQ(show(d.record({5, 6}, 100)), "");
    EXPECT_EQ(show(d.record({5, 6}, 100)), "6..8");  // the same chunk again adds nothing to the streak
    EXPECT_EQ(d.streak(), 0);
    EXPECT_EQ(show(d.record({9, 10}, 100)), "");  // a jump resets
    EXPECT_EQ(show(d.record({2, 3}, 100)), "");   // so does going back

    SequentialReadDetector many;
    many.record({0, 1}, 100);
    // The streak counts chunks, not calls, so one read of four following chunks reaches 4 at once.
    EXPECT_EQ(show(many.record({1, 5}, 100)), "5..7 8..16 16..24");
    EXPECT_EQ(many.streak(), 4);

    SequentialReadDetector nearEnd;
    EXPECT_EQ(show(nearEnd.record({0, 4}, 6)), "");
    EXPECT_EQ(show(nearEnd.record({4, 5}, 6)), "5..6");
    EXPECT_EQ(show(nearEnd.record({5, 6}, 6)), "");

    SequentialReadDetector aligned;
    aligned.record({0, 4}, 100);
    aligned.record({4, 6}, 100);
    EXPECT_EQ(show(aligned.record({6, 8}, 100)), "8..10 16..24 24..32");
}

TEST(RangePlannerTest, ByteRangesAndRuns) {
    EXPECT_EQ(RangePlanner::byteRange({2, 2}, 123), (Span{0, 0}));
    EXPECT_EQ(RangePlanner::byteRange({0, 3}, 10'485'760), (Span{0, 10'485'760}));
    EXPECT_EQ(RangePlanner::byteRange({2, 3}, 8'388'608), (Span{8'388'608, 8'388'608}));
    // Input order and duplicates don't matter: the numbers become 0, then 3 to 5, then 8 and 9.
    EXPECT_EQ(show(RangePlanner::runs({5, 3, 4, 4, 9, 8, 0})), "0..1 3..6 8..10");
    EXPECT_TRUE(RangePlanner::runs({}).empty());
}

// Sizes and chunk numbers near the end of the 64-bit range (a hostile record, or an
// encrypted size decoded from one): refused or clipped, never an overflow.
TEST(RangePlannerTest, HostileSizesNeverOverflow) {
    constexpr int64_t maximum = INT64_MAX;
    // This chunk starts at 2^63 - 2^22. Multiplying out its exclusive end would give 2^63, one
    // more than int64_t holds, so the end has to come from the size.
    const int64_t lastChunk = maximum / ChunkMath::chunkSize;  // holds the byte at 2^63 - 2
    EXPECT_EQ(RangePlanner::byteRange({lastChunk, lastChunk + 1}, maximum),
              (Span{lastChunk * ChunkMath::chunkSize, maximum}));
    EXPECT_EQ(RangePlanner::byteRange({0, lastChunk + 1}, maximum), (Span{0, maximum}));
    EXPECT_EQ(RangePlanner::driveRange({lastChunk, lastChunk + 1}, maximum, false, false),
              (Span{lastChunk * ChunkMath::chunkSize, maximum}));

    struct Case {
        Span chunks;
        int64_t size;
        bool encrypted;
    } refused[] = {
        {{lastChunk + 1, lastChunk + 2}, maximum, false},  // starts past 2^63
        {{maximum, maximum}, maximum, true},               // encrypted: beyond what the format holds
        {{0, 1}, maximum, true},
        {{0, 1}, TDE1::maxPlaintextSize + 1, true},
        {{-1, 1}, 100, false},
        {{3, 2}, 100, false},
        {{0, 1}, -1, false},
        {{5, 6}, 100, false},  // past the end of the file
    };
    for (const Case& c : refused)
        EXPECT_ANY_THROW(RangePlanner::driveRange(c.chunks, c.size, c.encrypted, true))
            << c.chunks.lower << ".." << c.chunks.upper << " of " << c.size;
    for (const Case& c : refused) {
        // byteRange takes no encryption flag, so encrypted rows don't apply to it, and it answers
        // an empty span with {0, 0} instead of throwing.
        if (!c.encrypted && c.chunks.lower != c.chunks.upper) {
            EXPECT_ANY_THROW(RangePlanner::byteRange(c.chunks, c.size)) << c.chunks.lower << " of " << c.size;
        }
    }

    // The largest encrypted file's last chunk maps to the end of its stored form.
    const int64_t last = TDE1::maxSegmentIndex;
    EXPECT_EQ(RangePlanner::driveRange({last, last + 1}, TDE1::maxPlaintextSize, true, true).upper,
              TDE1::maxCiphertextSize);
}

TEST(RangePlannerTest, DriveRanges) {
    // The encrypted form has a 96-byte header and 16 extra bytes per chunk, so 100 bytes end at 96
    // + 100 + 16 = 212 and an empty file still takes 112. Chunk 1 starts at 96 + 4'194'304 + 16 =
    // 4'194'416. withHeader moves the start to 0 only for a span that begins at chunk 0.
    struct Case {
        Span chunks;
        int64_t size;
        bool encrypted, withHeader;
        Span expected;
    } cases[] = {
        {{0, 1}, 100, true, true, {0, 212}},
        {{0, 1}, 100, true, false, {96, 212}},
        {{1, 3}, 10'485'760, true, true, {4'194'416, 10'485'904}},
        {{1, 3}, 10'485'760, true, false, {4'194'416, 10'485'904}},
        {{0, 3}, 10'485'760, true, true, {0, 10'485'904}},
        {{0, 0}, 0, true, true, {0, 112}},
        {{0, 0}, 0, true, false, {96, 112}},
        {{1, 3}, 10'485'760, false, true, {4'194'304, 10'485'760}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangePlanner::driveRange(c.chunks, c.size, c.encrypted, c.withHeader), c.expected)
            << c.chunks.lower << ".." << c.chunks.upper << " of " << c.size;
}

}  // namespace
}  // namespace tarvel
