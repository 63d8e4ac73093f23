#include "ChunkedReads/ChunkCache.h"

#include "Platform/FileOps.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t MiB = 1024 * 1024;

class ChunkCacheTest : public ::testing::Test {
protected:
    std::unique_ptr<ChunkCache> make(int64_t cap, int64_t reserve = 0, const std::string& cloud = "google") {
        ChunkCache::Options o;
        o.dir = tmp.path() / "chunks" / cloud;
        o.capBytes = cap;
        o.diskReserve = reserve;
        o.clock = &clock;
        o.availableSpace = [this](const fs::path&) { return freeSpace; };
        return std::make_unique<ChunkCache>(o);
    }
    static ChunkKey key(int64_t i, const std::string& id = "file") { return {id, "md5", i}; }

    testing::TempDir tmp;
    ManualClock clock;
    std::optional<int64_t> freeSpace = int64_t(1) << 40;
};

TEST_F(ChunkCacheTest, WriteReadAndMisses) {
    auto cache = make(1000);
    EXPECT_FALSE(cache->read(key(0)).has_value());
    cache->write(key(0), "hello");
    EXPECT_TRUE(cache->contains(key(0)));
    EXPECT_EQ(cache->read(key(0)), "hello");
    EXPECT_EQ(cache->usage(), 5);

    // A file of the wrong length is a miss and is dropped.
    EXPECT_FALSE(cache->read(key(0), 4).has_value());
    EXPECT_FALSE(cache->contains(key(0)));
    EXPECT_FALSE(fs::exists(cache->fileURL(key(0))));
    EXPECT_EQ(cache->usage(), 0);

    // Deleted behind the cache's back: still registered until the next read.
    cache->write(key(1), "abc");
    fs::remove(cache->fileURL(key(1)));
    EXPECT_TRUE(cache->contains(key(1)));
    EXPECT_FALSE(cache->read(key(1)).has_value());
    EXPECT_FALSE(cache->contains(key(1)));

    // Writing a key again replaces its entry.
    cache->write(key(2), "12345");
    cache->write(key(2), "12");
    EXPECT_EQ(cache->usage(), 2);
}

TEST_F(ChunkCacheTest, PrivateFolderAndFiles) {
    auto cache = make(1000);
    cache->write(key(0), "x");
    struct stat st{};
    ASSERT_EQ(::stat(cache->dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(cache->fileURL(key(0)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ChunkCacheTest, IdsCannotLeaveTheirFolder) {
    EXPECT_EQ(ChunkCache::encodeComponent("../x"), "%2E%2E%2Fx");
    EXPECT_EQ(ChunkCache::encodeComponent("a b-c_d.e"), "a%20b%2Dc%5Fd%2Ee");
    EXPECT_EQ(ChunkCache::encodeComponent("Ünïcødé9"), "Ünïcødé9");
    EXPECT_EQ(ChunkCache::encodeComponent(""), "%");
    EXPECT_EQ(ChunkCache::encodeComponent(std::string("\xff", 1)), "%FF");
    auto cache = make(1000);
    for (const char* id : {"/etc/passwd", "..", "a/../../b", "."}) {
        fs::path p = cache->fileURL({id, "..", 3});
        EXPECT_EQ(p.parent_path().parent_path(), cache->dir()) << id;
        EXPECT_EQ(p.lexically_normal(), p) << id;
    }
}

TEST_F(ChunkCacheTest, LongIdsStayWithinTheNameLimit) {
    auto cache = make(1000);
    struct Case {
        std::string driveId, version;
        int64_t index;
    } cases[] = {
        {std::string(100, '-'), "v", 0},                        // 300 bytes encoded
        {std::string(255, 'a'), "v", 1},                        // exactly the limit: kept as it is
        {std::string(256, 'a'), "v", 2},
        {"f", std::string(234, 'b'), INT64_MAX},                // version and index just fit
        {"f", std::string(235, 'b'), INT64_MAX},
        {"f", std::string(90, '/'), 3},
        {std::string(200, '.') + "/../x", std::string(300, 'c'), 4},
    };
    std::set<fs::path> seen;
    for (const Case& c : cases) {
        const ChunkKey key{c.driveId, c.version, c.index};
        const fs::path p = cache->fileURL(key);
        EXPECT_EQ(p.parent_path().parent_path(), cache->dir()) << c.driveId.size();
        EXPECT_EQ(p.lexically_normal(), p);
        EXPECT_LE(p.filename().string().size(), 255u);
        EXPECT_LE(p.parent_path().filename().string().size(), 255u);
        EXPECT_TRUE(seen.insert(p).second);
        cache->write(key, "data");
        EXPECT_EQ(cache->read(key), "data") << c.driveId.size() << " " << c.version.size();
    }
    EXPECT_EQ(cache->fileURL({std::string(255, 'a'), "v", 1}).parent_path().filename(), std::string(255, 'a'));
    // Two long ids that share their first 255 encoded bytes still differ.
    EXPECT_NE(cache->fileURL({std::string(300, 'a') + "1", "v", 0}), cache->fileURL({std::string(300, 'a') + "2", "v", 0}));
}

TEST_F(ChunkCacheTest, HitsReadOnlyTheBytesAsked) {
    auto cache = make(1000);
    cache->write(key(0), "0123456789");
    std::string out(4, '\0');
    EXPECT_EQ(cache->read(key(0), 3, out), 4u);
    EXPECT_EQ(out, "3456");
    EXPECT_EQ(cache->read(key(0), 8, out), 2u);  // the chunk's end
    EXPECT_EQ(out.substr(0, 2), "89");
    EXPECT_EQ(cache->read(key(0), 10, out), 0u);
    EXPECT_FALSE(cache->read(key(0), 11, out).has_value());
    // A replaced file is never served from a descriptor of the old one.
    cache->write(key(0), "abcdefghij");
    EXPECT_EQ(cache->read(key(0), 0, out), 4u);
    EXPECT_EQ(out, "abcd");
    // Deleted behind the cache's back after it was open: a miss, and dropped.
    fs::remove(cache->fileURL(key(0)));
    EXPECT_FALSE(cache->read(key(0), 0, out).has_value());
    EXPECT_FALSE(cache->contains(key(0)));
}

// Parts of a chunk: a hit needs one part holding every byte asked for; they count
// in the usage but not as the chunk; a whole chunk replaces them with their files.
TEST_F(ChunkCacheTest, PartsAnswerWhatTheyHoldUntilTheWholeChunkReplacesThem) {
    auto cache = make(1'000'000);
    const std::string chunk = std::string(300, 'a') + std::string(300, 'b') + std::string(400, 'c');
    cache->writePart(key(0), 300, chunk.substr(300, 300), 1000);
    std::string out(100, '\0');
    EXPECT_EQ(cache->read(key(0), 350, out, 1000), 100u);
    EXPECT_EQ(out, chunk.substr(350, 100));
    EXPECT_FALSE(cache->read(key(0), 250, out, 1000)) << "reaches before the part";
    EXPECT_FALSE(cache->read(key(0), 550, out, 1000)) << "reaches past the part";
    EXPECT_FALSE(cache->read(key(0))) << "the whole chunk is not there";
    EXPECT_FALSE(cache->contains(key(0)));
    EXPECT_EQ(cache->usage(), 300);

    // A second part beside it; a read across both is still a miss.
    cache->writePart(key(0), 600, chunk.substr(600, 400), 1000);
    EXPECT_EQ(cache->usage(), 700);
    EXPECT_FALSE(cache->read(key(0), 550, out, 1000));
    EXPECT_EQ(cache->read(key(0), 900, out, 1000), 100u);
    EXPECT_EQ(out, chunk.substr(900, 100));

    // Another length for the same chunk: the parts are not trusted and go.
    EXPECT_FALSE(cache->read(key(0), 350, out, 999));
    EXPECT_EQ(cache->usage(), 0);
    EXPECT_FALSE(fs::exists(cache->partURL(key(0))));

    cache->writePart(key(0), 300, chunk.substr(300, 300), 1000);
    cache->write(key(0), chunk);
    EXPECT_EQ(cache->usage(), 1000);
    EXPECT_FALSE(fs::exists(cache->partURL(key(0))));
    EXPECT_FALSE(fs::exists(ChunkCache::mapOf(cache->partURL(key(0)))));
    EXPECT_EQ(cache->read(key(0), 0, out, 1000), 100u);
    EXPECT_EQ(out, chunk.substr(0, 100));
    // With the whole chunk there, a part is not kept beside it.
    cache->writePart(key(0), 0, chunk.substr(0, 10), 1000);
    EXPECT_FALSE(fs::exists(cache->partURL(key(0))));
    EXPECT_EQ(cache->usage(), 1000);

    // Parts outside their chunk are refused.
    cache->writePart(key(1), 990, std::string(11, 'x'), 1000);
    cache->writePart(key(1), -1, "x", 1000);
    EXPECT_FALSE(fs::exists(cache->partURL(key(1))));
    EXPECT_EQ(cache->usage(), 1000);

    // Evicted like any chunk, map and all.
    cache->writePart(key(2), 0, std::string(500, 'z'), 1000);
    cache->setCap(0);
    EXPECT_EQ(cache->usage(), 0);
    EXPECT_FALSE(fs::exists(cache->partURL(key(2))));
    EXPECT_FALSE(fs::exists(ChunkCache::mapOf(cache->partURL(key(2)))));
}

// The map and the bytes reach the disk in any order after a crash: a part whose
// bytes are not what its map says is dropped at its first use, a file of parts
// without a readable map is deleted at start, and so is a map without its file.
TEST_F(ChunkCacheTest, PartsSurviveARestartAndACrashNeverServesBytesTheyDoNotHold) {
    const std::string good(200, 'g'), lost(200, 'l');
    fs::path partFile, mapFile;
    {
        auto cache = make(1'000'000);
        cache->writePart(key(0), 0, good, 4000);
        cache->writePart(key(0), 1000, lost, 4000);
        cache->writePart(key(1), 0, good, 4000);
        cache->writePart(key(2), 0, good, 4000);
        cache->writePart(key(3), 0, good, 4000);
        partFile = cache->partURL(key(0));
    }
    // Part [1000, 1200) of chunk 0 never reached the disk: zeros where it should be.
    {
        std::fstream f(partFile, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.write(std::string(200, '\0').data(), 200);
    }
    auto cache = make(1'000'000);
    fs::remove(ChunkCache::mapOf(cache->partURL(key(1))));                   // its map lost
    std::ofstream(ChunkCache::mapOf(cache->partURL(key(2)))) << "tdparts 1 4000\n0 2";  // torn map
    fs::remove(cache->partURL(key(3)));                                      // its bytes lost
    cache = make(1'000'000);
    EXPECT_FALSE(fs::exists(cache->partURL(key(1))));
    EXPECT_FALSE(fs::exists(cache->partURL(key(2))));
    EXPECT_FALSE(fs::exists(ChunkCache::mapOf(cache->partURL(key(2)))));
    EXPECT_FALSE(fs::exists(ChunkCache::mapOf(cache->partURL(key(3)))));
    EXPECT_EQ(cache->usage(), 400);

    std::string out(50, '\0');
    EXPECT_FALSE(cache->read(key(0), 1100, out, 4000)) << "the lost part is never served";
    EXPECT_EQ(cache->usage(), 200);
    EXPECT_EQ(cache->read(key(0), 100, out, 4000), 50u);
    EXPECT_EQ(out, good.substr(100, 50));
    // The map on disk no longer names the lost part.
    auto map = FileOps::readAll(ChunkCache::mapOf(cache->partURL(key(0))));
    ASSERT_TRUE(map);
    auto parts = ChunkParts::parse(*map);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->parts().size(), 1u);
    EXPECT_EQ(parts->parts()[0].offset, 0);

    // A map naming bytes past the end of its file is debris too.
    cache.reset();
    ::truncate(partFile.c_str(), 100);
    cache = make(1'000'000);
    EXPECT_FALSE(fs::exists(partFile));
    EXPECT_EQ(cache->usage(), 0);
}

TEST_F(ChunkCacheTest, ClearRacingWritesReadsAndTrimsLeavesNoUntrackedFile) {
    auto cache = make(20'000);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Every key once, so a file the cache loses track of stays lost; all in one
            // folder, which each clear empties while the others write into it.
            for (int64_t i = t * int64_t(100'000'000); !done; ++i) {
                cache->write(key(i, "w"), std::string(100, 'x'));
                cache->read(key(i - 1, "w"));
                if (i % 64 == 0) cache->setCap(i % 128 ? 20'000 : 10'000);
            }
        });
    for (int round = 0; round < 100; ++round) cache->clear();
    done = true;
    for (auto& t : threads) t.join();

    // Every chunk file on disk is one the cache tracks and counts, and no more.
    int64_t onDisk = 0;
    for (auto& e : fs::recursive_directory_iterator(cache->dir())) {
        if (e.path().parent_path() == cache->incoming() || !e.is_regular_file()) continue;
        onDisk += static_cast<int64_t>(e.file_size());
    }
    EXPECT_EQ(cache->usage(), onDisk);
    cache->clear();
    EXPECT_EQ(cache->usage(), 0);
}

TEST_F(ChunkCacheTest, ZeroCapacityKeepsNothing) {
    auto cache = make(0);
    cache->write(key(0), "data");
    EXPECT_FALSE(cache->contains(key(0)));
    EXPECT_EQ(cache->usage(), 0);
}

TEST_F(ChunkCacheTest, DiskReserveDrivesTheLimitToZero) {
    auto cache = make(1000, /*reserve=*/100);
    cache->write(key(0), std::string(10, 'a'));
    EXPECT_TRUE(cache->contains(key(0)));
    freeSpace = 80;  // free 80 + total 10 is below the reserve
    EXPECT_EQ(cache->limit(), 0);
    cache->write(key(1), "b");
    EXPECT_EQ(cache->usage(), 0);
    freeSpace = std::nullopt;  // unknown free space: the cap alone limits
    EXPECT_EQ(cache->limit(), 1000);
}

TEST_F(ChunkCacheTest, LeastRecentlyUsedGoesFirstAndSlackAbove80MiB) {
    auto small = make(10);
    small->write(key(0), "aaaa");
    small->write(key(1), "bbbb");
    EXPECT_TRUE(small->read(key(0)).has_value());  // 0 is now the most recent
    small->write(key(2), "cccc");                   // 12 > 10: evict 1
    EXPECT_TRUE(small->contains(key(0)));
    EXPECT_FALSE(small->contains(key(1)));
    EXPECT_TRUE(small->contains(key(2)));

    auto big = make(100 * MiB, 0, "dropbox");
    std::string five(5 * MiB, 'x');
    for (int i = 0; i < 21; ++i) big->write(key(i, "big"), five);
    // 105 MiB > 100 MiB: evicted down to 95 MiB, oldest first.
    EXPECT_EQ(big->usage(), 95 * MiB);
    EXPECT_FALSE(big->contains(key(1, "big")));
    EXPECT_TRUE(big->contains(key(2, "big")));
}

TEST_F(ChunkCacheTest, HotChunksAreProtectedUntilThreeQuartersOfTheLimit) {
    auto cache = make(12);
    cache->write(key(0), "aaaa");
    clock.advance(59s);
    EXPECT_TRUE(cache->read(key(0)).has_value());
    EXPECT_EQ(cache->hotBytes(), 0);  // read again too soon
    clock.advance(1s);
    EXPECT_TRUE(cache->read(key(0)).has_value());
    EXPECT_EQ(cache->hotBytes(), 4);
    EXPECT_EQ(FileOps::attribute(cache->fileURL(key(0)), ChunkCache::hotAttribute), "1");

    // Make the hot chunk the least recently used, then overflow: cold ones go first.
    cache->write(key(1), "bbbb");
    cache->write(key(2), "cccc");
    cache->write(key(3), "dddd");
    EXPECT_TRUE(cache->contains(key(0)));
    EXPECT_FALSE(cache->contains(key(1)));

    // Hot bytes above (12 / 4) * 3 = 9: hot chunks go first.
    for (int i : {2, 3}) {
        clock.advance(60s);
        cache->read(key(i));
    }
    EXPECT_EQ(cache->hotBytes(), 12);
    cache->write(key(4), "eeee");
    EXPECT_FALSE(cache->contains(key(0)));
    EXPECT_TRUE(cache->contains(key(4)));
}

TEST_F(ChunkCacheTest, RestartKeepsOrderHotMarksAndTrimsToCap) {
    {
        auto cache = make(1000);
        for (int i = 0; i < 5; ++i) {
            cache->write(key(i), "12345");
            clock.advance(1s);
        }
        clock.advance(60s);
        cache->read(key(0));  // hot, and now the most recently used
        fs::create_directories(cache->incoming());
        std::ofstream(cache->incoming() / "leftover") << "partial";
    }
    auto cache = make(15);  // 25 bytes on disk: the two oldest (1 and 2) are deleted at start
    EXPECT_EQ(cache->usage(), 15);
    EXPECT_FALSE(cache->contains(key(1)));
    EXPECT_FALSE(cache->contains(key(2)));
    EXPECT_TRUE(cache->contains(key(0)));
    EXPECT_EQ(cache->hotBytes(), 5);
    EXPECT_FALSE(fs::exists(cache->incoming() / "leftover"));
    EXPECT_TRUE(fs::is_directory(cache->incoming()));

    // Order from the files' dates: 3 is now the least recently used cold chunk.
    cache->write(key(5), "12345");
    EXPECT_FALSE(cache->contains(key(3)));
    EXPECT_TRUE(cache->contains(key(4)));

    cache->clear();
    EXPECT_EQ(cache->usage(), 0);
    EXPECT_TRUE(fs::is_directory(cache->incoming()));
    EXPECT_FALSE(fs::exists(cache->fileURL(key(4))));
}

// Discarding one version takes every chunk of it (also one another instance on the
// same folder wrote) and nothing of other versions or files, even where names share
// a beginning or are too long to keep.
TEST_F(ChunkCacheTest, DiscardTakesOneVersionsChunksOnly) {
    auto cache = make(1 << 20);
    auto other = make(1 << 20);
    const std::string longVersion(400, 'v');
    const ChunkKey gone[] = {{"f", "5", 0}, {"f", "5", 1}, {"f", "5", 12}, {"g", longVersion, 0}};
    const ChunkKey kept[] = {{"f", "55", 0}, {"f", "6", 0}, {"f5", "5", 0}, {"g", longVersion + "w", 0}, {"g", "5", 0}};
    for (const ChunkKey& k : gone) cache->write(k, "old");
    other->write({"f", "5", 3}, "old");
    for (const ChunkKey& k : kept) cache->write(k, "kept");
    cache->discard("f", "5");
    cache->discard("g", longVersion);
    cache->discard("nothing", "5");
    for (const ChunkKey& k : gone) {
        SCOPED_TRACE(k.driveId + " " + k.contentVersion.substr(0, 8) + " " + std::to_string(k.index));
        EXPECT_FALSE(cache->contains(k));
        EXPECT_FALSE(fs::exists(cache->fileURL(k)));
    }
    EXPECT_FALSE(fs::exists(cache->fileURL({"f", "5", 3})));
    EXPECT_FALSE(other->read({"f", "5", 3}));
    for (const ChunkKey& k : kept) EXPECT_EQ(cache->read(k), "kept") << k.driveId << " " << k.contentVersion.size();
    EXPECT_EQ(cache->usage(), 4 * int64_t(std::size(kept)));
}

TEST_F(ChunkCacheTest, AdoptMovesOrSplitsAndMeasures) {
    auto cache = make(int64_t(1) << 40);
    auto local = [&](const std::string& name, int64_t bytes) {
        fs::path p = tmp.path() / name;
        std::ofstream out(p, std::ios::binary);
        for (int64_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i % 251));
        return p;
    };
    struct Case {
        const char* id;
        int64_t actual;
        int64_t stated;
        std::vector<int64_t> chunkSizes;
    } cases[] = {
        {"empty", 0, 0, {}},
        {"one", 4 * MiB, 4 * MiB, {4 * MiB}},
        {"onePlusOne", 4 * MiB + 1, 4 * MiB + 1, {4 * MiB, 1}},
        {"statedSmaller", 9 * MiB, 4 * MiB + 1, {4 * MiB, 4 * MiB}},
        {"statedLarger", 5, 9 * MiB, {5}},
        {"statedLargerOneChunk", 7, 100, {7}},
    };
    for (const Case& c : cases) {
        fs::path p = local(c.id, c.actual);
        int64_t before = cache->usage();
        cache->adopt(p, c.id, "v", c.stated);
        EXPECT_FALSE(fs::exists(p)) << c.id;
        int64_t sum = 0;
        for (size_t i = 0; i < c.chunkSizes.size(); ++i) {
            auto bytes = cache->read({c.id, "v", int64_t(i)});
            ASSERT_TRUE(bytes.has_value()) << c.id << " chunk " << i;
            EXPECT_EQ(int64_t(bytes->size()), c.chunkSizes[i]) << c.id;
            EXPECT_EQ((*bytes)[0], static_cast<char>((int64_t(i) * 4 * MiB) % 251)) << c.id;
            sum += c.chunkSizes[i];
        }
        EXPECT_FALSE(cache->contains({c.id, "v", int64_t(c.chunkSizes.size())})) << c.id;
        EXPECT_EQ(cache->usage() - before, sum) << c.id;
    }
}

}  // namespace
}  // namespace tarvel
