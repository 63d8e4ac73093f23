/*
 * Checks the record of which byte ranges of one chunk are held, each with a digest of its content.
 * Parts are added from real bytes, written out as text and parsed back, and covering looks up a
 * single part that holds a wanted range. The parser takes one exact spelling only, and the list is
 * bounded by maxParts.
 */
#include "ChunkedReads/ChunkParts.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// Has the form of a digest, 64 lower-case characters; parse accepts it without any content to
// compare.
const std::string D(64, 'a');

TEST(ChunkPartsTest, TextRoundTripsAndPartsReadBackAreUnverified) {
    ChunkParts parts(4194304);
    parts.add(65536, std::string(262144, 'x'));
    parts.add(0, "abc");
    auto back = ChunkParts::parse(parts.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->chunkLength(), 4194304);
    ASSERT_EQ(back->parts().size(), 2u);
    // Parts keep the order they were added in, not offset order, so the one at 65536 stays ahead
    // of the one at 0.
    EXPECT_EQ(back->parts()[0].offset, 65536);
    EXPECT_EQ(back->parts()[0].length, 262144);
    EXPECT_EQ(back->parts()[0].digest, ChunkParts::digestOf(std::string(262144, 'x')));
    EXPECT_FALSE(back->parts()[0].verified);
    EXPECT_TRUE(parts.parts()[0].verified);
    EXPECT_EQ(back->bytes(), 262147);
}

TEST(ChunkPartsTest, ParseRefusesAnythingButTheExactForm) {
    // Each refused row departs from the accepted form in one way. For example, "50 51" in a chunk
    // of 100 ends at 101, one byte too far, while a header without parts is valid.
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"header only", "tdparts 1 100\n", true},
        {"one part", "tdparts 1 100\n0 100 " + D + "\n", true},
        {"another version", "tdparts 2 100\n", false},
        {"no newline at the end", "tdparts 1 100\n0 10 " + D, false},
        {"chunk longer than 4 MiB", "tdparts 1 4194305\n", false},
        {"empty chunk", "tdparts 1 0\n", false},
        {"part past the chunk", "tdparts 1 100\n50 51 " + D + "\n", false},
        {"empty part", "tdparts 1 100\n5 0 " + D + "\n", false},
        {"sign", "tdparts 1 100\n+5 1 " + D + "\n", false},
        {"leading zero", "tdparts 1 100\n05 1 " + D + "\n", false},
        {"offset that overflows", "tdparts 1 100\n99999999999999999999 1 " + D + "\n", false},
        {"upper-case digest", "tdparts 1 100\n0 1 " + std::string(64, 'A') + "\n", false},
        {"short digest", "tdparts 1 100\n0 1 " + std::string(63, 'a') + "\n", false},
        {"trailing junk", "tdparts 1 100\n0 1 " + D + "\nx", false},
        {"an empty line", "tdparts 1 100\n\n", false},
        {"a byte after the digest", "tdparts 1 100\n0 1 " + D + " \n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ChunkParts::parse(c.text).has_value(), c.ok) << c.what;

    std::string many = "tdparts 1 4194304\n";
    for (size_t i = 0; i < ChunkParts::maxParts; ++i) many += std::to_string(i) + " 1 " + D + "\n";
    EXPECT_TRUE(ChunkParts::parse(many));
    EXPECT_FALSE(ChunkParts::parse(many + "99 1 " + D + "\n")) << "one part too many";
}

TEST(ChunkPartsTest, CoveringNeedsOnePartHoldingTheWholeRange) {
    ChunkParts parts(1000);
    parts.add(100, std::string(100, 'a'));  // [100, 200)
    parts.add(200, std::string(100, 'b'));  // [200, 300)
    EXPECT_NE(parts.covering(100, 100), nullptr);
    // The end is exclusive: 150 + 50 stops at 200, just where the first part ends.
    EXPECT_NE(parts.covering(150, 50), nullptr);
    EXPECT_EQ(parts.covering(150, 51), nullptr) << "straddles two parts";
    EXPECT_EQ(parts.covering(99, 2), nullptr);
    EXPECT_EQ(parts.covering(299, 2), nullptr);
    // A part holding others replaces them; the oldest goes past the limit.
    parts.add(0, std::string(1000, 'c'));
    EXPECT_EQ(parts.parts().size(), 1u);
    // Adds maxParts + 1 small parts to the one already there, so two must go, oldest first: the
    // 1000-byte part, then the byte at 0. A part lying inside an existing one is still added,
    // otherwise the list would stay at one.
    for (size_t i = 0; i <= ChunkParts::maxParts; ++i) parts.add(int64_t(i), "x");
    EXPECT_EQ(parts.parts().size(), ChunkParts::maxParts);
    EXPECT_EQ(parts.parts().front().offset, 1) << "the whole-range part and then the first byte went";
}

}  // namespace
}  // namespace tarvel
