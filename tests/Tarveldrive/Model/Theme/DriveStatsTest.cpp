/*
 * Checks how stored items and cache folders are added up into drive statistics, how loads are
 * queued, and how the numbers are worded. The measuring tests use real SQLite stores and files in
 * a temporary directory. The loader tests use a fake clock and a background that works inline, so
 * results arrive when the main queue is drained and the order of events is repeatable.
 */
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>

using namespace tarvel;
using namespace tarvel::app;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, closed at the end of its statement, so the full size is on disk
// before anything measures it.
void writeFile(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(bytes, 'x');
}

// Ids restart at id1 for each store, which is harmless as each store has its own file. Each item
// is written in its own transaction.
std::shared_ptr<MetadataStore> storeWith(const fs::path& file, std::vector<int64_t> sizes) {
    auto store = std::make_shared<MetadataStore>(file);
    int n = 0;
    for (int64_t size : sizes) {
        const std::string id = "id" + std::to_string(++n);
        Item item(id, "root", id + ".txt", std::nullopt, false, size, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, false, false, std::nullopt, std::nullopt);
        store->pool().write([&](db::WriteTx& tx) { item.insert(tx.db); });
    }
    return store;
}

}  // namespace

TEST(DriveStatsTest, CachesAreMeasuredReadOnly) {
    tarvel::testing::TempDir dir;
    const fs::path chunks = dir.path() / "chunks";
    writeFile(chunks / "google" / "ab" / "piece1", 100);
    writeFile(chunks / "google" / "cd" / "piece2", 50);
    writeFile(chunks / "google" / ".incoming" / "half", 70);  // being placed: not counted
    writeFile(chunks / "google" / "deep" / ".incoming" / "x", 5);
    writeFile(dir.path() / "outside" / "big", 1000);
    // Both links lead to the 1000-byte file outside the cache; following either would push the
    // total far past 150.
    fs::create_directory_symlink(dir.path() / "outside", chunks / "google" / "link-dir");
    fs::create_symlink(dir.path() / "outside" / "big", chunks / "google" / "link-file");
    const fs::path missing = chunks / "dropbox";

    // 100 + 50; the capacity is large enough that trimming plays no part.
    EXPECT_EQ(DriveStats::cacheUsage(chunks / "google", 10'000), 150);
    EXPECT_EQ(DriveStats::cacheUsage(missing, 10'000), 0);
    // Nothing made, nothing removed.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::exists(chunks / "google" / ".incoming" / "half"));
    EXPECT_TRUE(fs::exists(chunks / "google" / "deep" / ".incoming" / "x"));
    EXPECT_FALSE(fs::exists(chunks / "google" / "CACHEDIR.TAG"));
}

TEST(DriveStatsTest, OverCapacityTheOldestAreLeftOutAsAnOpenedCacheWouldTrimThem) {
    tarvel::testing::TempDir dir;
    const fs::path folder = dir.path() / "chunks";
    writeFile(folder / "old", 100);
    writeFile(folder / "mid", 100);
    writeFile(folder / "new", 100);
    // Files written back to back may carry nearly equal times, so ages are set an hour apart to
    // make the order certain.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(folder / "old", now - std::chrono::hours(3));
    fs::last_write_time(folder / "mid", now - std::chrono::hours(2));
    fs::last_write_time(folder / "new", now - std::chrono::hours(1));
    // The three files hold 300 bytes. At a capacity of 250 the oldest is left out, giving 200; at
    // exactly 300 nothing is, so the limit itself still fits.
    EXPECT_EQ(DriveStats::cacheUsage(folder, 250), 200);
    EXPECT_EQ(DriveStats::cacheUsage(folder, 300), 300);
    // Left out of the sum only: measuring must not delete the file.
    EXPECT_TRUE(fs::exists(folder / "old"));
}

TEST(DriveStatsTest, StoresAddUpAndAFailingStoreCountsZero) {
    tarvel::testing::TempDir dir;
    auto first = storeWith(dir.path() / "a.sqlite", {10, 20});
    auto second = storeWith(dir.path() / "b.sqlite", {5});
    auto broken = storeWith(dir.path() / "c.sqlite", {1000});
    // Without its table the store cannot be read, and its 1000 bytes and one item must be missing
    // from the totals while the store after it still counts.
    broken->pool().write([](db::WriteTx& tx) { tx.db.exec("DROP TABLE items"); });
    writeFile(dir.path() / "chunks" / "google" / "p", 7);
    const DriveStats stats = DriveStats::measure({first, broken, second}, {dir.path() / "chunks" / "google", dir.path() / "none"}, 100);
    // 10 + 20 + 5 bytes in 3 items, and 7 bytes of cache; the folder "none" does not exist and
    // adds nothing.
    EXPECT_EQ(stats, (DriveStats{35, 3, 7}));
    EXPECT_EQ(DriveStats::measure({}, {}, 100), DriveStats{});
}

TEST(DriveStatsTest, LoadsComputeOneAtATimeInOrderAndEachCallerGetsItsOwn) {
    FakeClock clock;
    MainQueue queue(clock);
    // Work runs inline: a load that did not wait for the one before would compute
    // inside its own `load` call.
    Background background(queue, 0);
    std::vector<std::string> events;
    int64_t next = 0;
    // The first field numbers the measurements and the second echoes the capacity, so each result
    // shows which call it belongs to.
    DriveStatsLoader loader(background, [&](const auto&, const auto&, int64_t capacity) {
        events.push_back("measure " + std::to_string(capacity));
        return DriveStats{++next, capacity, 0};
    });
    std::vector<DriveStats> results;
    loader.load({}, {}, 1, [&](DriveStats s) {
        events.push_back("done 1");
        results.push_back(s);
    });
    loader.load({}, {}, 2, [&](DriveStats s) {
        events.push_back("done 2");
        results.push_back(s);
    });
    // The first measurement ran inside its load call, but its callback still waits in the queue,
    // and the second load must not start before that.
    EXPECT_EQ(events, std::vector<std::string>{"measure 1"});
    queue.drain();
    EXPECT_EQ(events, (std::vector<std::string>{"measure 1", "done 1", "measure 2", "done 2"}));
    EXPECT_EQ(results, (std::vector<DriveStats>{{1, 1, 0}, {2, 2, 0}}));
}

TEST(DriveStatsTest, AMeasurementThatThrowsCountsZero) {
    FakeClock clock;
    MainQueue queue(clock);
    Background background(queue, 0);
    DriveStatsLoader loader(background, [](const auto&, const auto&, int64_t) -> DriveStats {
        throw std::runtime_error("disk gone");
    });
    // Starts empty, so the check below also proves that the callback was called at all after the
    // throw.
    std::optional<DriveStats> got;
    loader.load({}, {}, 1, [&](DriveStats s) { got = s; });
    queue.drain();
    EXPECT_EQ(got, DriveStats{});
}

TEST(DriveStatsTest, NumberTexts) {
    struct Case {
        double value;
        const char* bytes;
        const char* count;
    };
    // Units are decimal: 10e9 is 10 GB. Values under one, negative ones included, read as zero.
    // 1500 becomes 2 KB without a decimal, while 1'250'000 keeps one and shows 1.2 MB.
    const Case cases[] = {
        {0, "0 KB", "0"},          {0.7, "0 KB", "0"},         {1, "1 byte", "1"},
        {999, "999 bytes", "999"}, {1500, "2 KB", "1500"},     {1'250'000, "1.2 MB", "1250000"},
        {10e9, "10 GB", "10000000000"}, {-5, "0 KB", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statBytesText(c.value), c.bytes) << c.value;
        EXPECT_EQ(statCountText(c.value), c.count) << c.value;
    }
}
