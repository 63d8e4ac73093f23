/*
 * Exercises RangeReader's ranged reads, downloads and staging against a MemoryDrive that records
 * its calls and a real ChunkCache in a temporary folder. The fixture builds items whose hash and
 * version match the drive's record, so a read counts as fresh until a test alters one side. Tests
 * then compare the returned bytes with a reproducible pattern, and the recorded calls and cached
 * chunks with what the read should have cost. Concurrency is steered with gates and held drive
 * reads instead of sleeps. Destroying the reader waits for its read-ahead, so tests do that before
 * they look for chunks fetched in the background.
 */
#include "ChunkedReads/RangeReader.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Encryption/CryptoError.h"
#include "Encryption/TDE1.h"
#include "Platform/Cancelled.h"
#include "Platform/Encoding.h"
#include "fakes/MemoryDrive.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using testing::Gate;
using testing::MemoryDrive;

// Chunk n of a file covers bytes n * S up to, but not including, (n + 1) * S. Offsets in the tests
// are written as multiples of S so that the chunk they fall in can be read off directly.
constexpr int64_t S = ChunkMath::chunkSize;

// Runs a xorshift generator and keeps the low byte of each state, so the same size and seed give
// the same bytes again and data taken from a wrong offset shows up as a mismatch. A shorter
// pattern is a prefix of a longer one with the same seed.
std::string pattern(int64_t size, int seed = 0) {
    std::string s(static_cast<size_t>(size), '\0');
    // The state must not start at zero, because xorshift would then yield zeros forever. Seeds 0
    // and 1, the ones used here, keep it nonzero.
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so compare the
// result with content that is not empty.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds one drive, one cache and one reader per test. The drive and cache outlive a rebuilt
// reader, which lets a test check what a fresh reader finds on disk.
class RangeReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive = std::make_shared<MemoryDrive>();
        ChunkCache::Options o;
        o.dir = tmp.path() / "chunks";
        // A cap of 1 TiB is far above what these tests store, so a chunk that is absent in an
        // assertion was not pushed out for lack of room.
        o.capBytes = int64_t(1) << 40;
        o.diskReserve = 0;
        cache = std::make_shared<ChunkCache>(o);
        rebuild();
    }

    // Replaces the reader but keeps the drive with its recorded calls and the cache with its
    // chunks. Hooks often capture gates local to a test, so they must not be called once that
    // test's body has returned.
    void rebuild(RangeReader::Hooks hooks = {}) {
        // The old reader has to be gone first: a plain assignment would build the new one while
        // the old one could still be working on the same drive and cache.
        reader.reset();
        reader = std::make_unique<RangeReader>(drive, cache, [this]() -> std::optional<SymmetricKey> {
            // The reader may ask for the key from its own threads while the test flips the flag,
            // so both sides take keyMutex. An empty result stands for a locked drive.
            std::lock_guard lock(keyMutex);
            return unlocked ? std::optional<SymmetricKey>(mk) : std::nullopt;
        }, std::move(hooks));
    }

    // A plain cloud file and the item the store would hold for it.
    Item plainFile(const std::string& id, const std::string& content) {
        DriveFile f = drive->put(id, content);
        // Hash and version come from the record the drive just made, so the item is fresh. The
        // hash is also part of the cache key: id, hash, chunk index.
        Item i(id, "root", id, std::nullopt, false, int64_t(content.size()), std::nullopt, f.md5Checksum, f.version,
               std::nullopt, false, false, std::nullopt, std::nullopt);
        return i;
    }

    Item encryptedFile(const std::string& id, const std::string& plain) {
        SymmetricKey fk = SymmetricKey::random();
        // The random file key is wrapped under mk, so only a reader that is given mk can recover
        // it from the stored header.
        TDE1::Header header(fk, mk);
        DriveFile f = drive->put(id, TDE1::encrypt(plain, fk, header));
        // The size is that of the plaintext, while the hash is that of the stored ciphertext. Read
        // offsets are therefore plaintext offsets, and the reader has to map them to segments.
        Item i(id, "root", id, std::nullopt, false, int64_t(plain.size()), std::nullopt, f.md5Checksum, f.version,
               std::nullopt, true, false, std::nullopt, std::nullopt);
        return i;
    }

    // Passes no stream, so successive calls share the default one. SequentialReadsReadAhead relies
    // on this: its second call continues the first.
    std::string bytes(const Item& item, int64_t from, int64_t to) { return reader->read(item, {from, to}).data; }

    // Declared first and so destroyed last: the folder has to outlive the cache and the reader
    // that use it.
    testing::TempDir tmp;
    std::shared_ptr<MemoryDrive> drive;
    std::shared_ptr<ChunkCache> cache;
    std::unique_ptr<RangeReader> reader;
    SymmetricKey mk = SymmetricKey::random();
    std::mutex keyMutex;
    bool unlocked = true;
};

TEST_F(RangeReaderTest, ReadsAnswerExactlyTheBytesAsked) {
    std::string content = pattern(10 * 1024 * 1024);
    Item item = plainFile("f", content);
    // The range is what the result must report, which differs from the request only where the file
    // ends first. The last case takes one byte of chunk 0, all of chunk 1 and one byte of chunk 2.
    struct Case {
        int64_t from, to;
        Span range;
    } cases[] = {
        {0, 1, {0, 1}},
        {4'194'000, 4'194'700, {4'194'000, 4'194'700}},  // across a chunk border
        {2 * S, 20'000'000, {2 * S, 10'485'760}},         // cut at the file's end
        {S - 1, 2 * S + 1, {S - 1, 2 * S + 1}},
    };
    for (const Case& c : cases) {
        RangeReader::Result r = reader->read(item, {c.from, c.to});
        EXPECT_EQ(r.range, c.range) << c.from;
        EXPECT_TRUE(r.data == content.substr(size_t(c.range.lower), size_t(c.range.count()))) << c.from;
    }
    // Into a caller's buffer, from the cache and past the end of the file.
    std::string buffer(1000, '\0');
    // The file has 10,485,760 bytes, so 760 remain from offset 10,485,000. The returned count, not
    // the buffer's size, tells how much was filled.
    EXPECT_EQ(reader->read(item, 10'485'000, buffer), 760u);
    EXPECT_EQ(buffer.substr(0, 760), content.substr(10'485'000));
}

TEST_F(RangeReaderTest, EmptyRequestsTouchNothing) {
    Item item = plainFile("f", pattern(100));
    Item empty = plainFile("e", "");
    // An empty span, a negative start, a start exactly at the end and a start beyond it. A
    // negative start is not clamped to 0: {-1, 100} yields nothing although bytes 0 to 99 exist.
    for (Span s : {Span{5, 5}, Span{-1, 100}, Span{100, 200}, Span{150, 160}}) {
        RangeReader::Result r = reader->read(item, s);
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(r.range, (Span{0, 0}));
    }
    EXPECT_TRUE(reader->read(empty, {0, 10}).data.empty());
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(RangeReaderTest, ConcurrentReadersShareOneFetch) {
    // The second reader is let go only once it waits for the first one's fetch.
    Gate joined;
    rebuild({.joined = [&](const ChunkKey&) { joined.open(); }});
    std::string content = pattern(1000);
    Item item = plainFile("f", content);
    // Reads must be held before the first reader starts, or its fetch could finish before the
    // second one arrives, which would then be served without joining.
    drive->holdReads();
    auto a = std::async(std::launch::async, [&] { return bytes(item, 0, 1000); });
    // Once the drive has seen the call, the first reader owns the fetch. Only then may the second
    // start, so the roles cannot swap.
    ASSERT_TRUE(drive->waitForCalls("readRange", 1));
    auto b = std::async(std::launch::async, [&] { return bytes(item, 10, 20); });
    const bool waiting = joined.wait();
    // Reads are released before the assertion. A failed ASSERT returns from the test, and the
    // futures from std::async block in their destructors until their readers finish, which held
    // reads would prevent.
    drive->openReads();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(a.get(), content);
    EXPECT_EQ(b.get(), content.substr(10, 10));
    EXPECT_EQ(drive->count("readRange"), 1);

    // Errors reach every waiter too, and nothing is cached.
    Gate joinedAgain;
    rebuild({.joined = [&](const ChunkKey&) { joinedAgain.open(); }});
    Item other = plainFile("g", content);
    drive->failReads(std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)));
    drive->holdReads();
    auto c = std::async(std::launch::async, [&] { return bytes(other, 0, 5); });
    // Asks for g by name because the recorded calls still include the readRange for f from the
    // first half, which would satisfy a plain "readRange" at once.
    ASSERT_TRUE(drive->waitForCalls("readRange g", 1));
    auto d = std::async(std::launch::async, [&] { return bytes(other, 0, 5); });
    const bool waitingToo = joinedAgain.wait();
    drive->openReads();
    ASSERT_TRUE(waitingToo);
    EXPECT_THROW(c.get(), DriveError);
    EXPECT_THROW(d.get(), DriveError);
    EXPECT_FALSE(cache->contains({"g", *other.md5, 0}));
    // An empty staging folder shows that the failed fetch left no partial file behind.
    EXPECT_TRUE(fs::is_empty(cache->incoming()));
}

TEST_F(RangeReaderTest, AChunkClaimedWhileAReaderLooksInTheCacheIsNotFetchedTwice) {
    // Reader b misses the cache, then waits while reader a claims the chunk and
    // starts its fetch; b must then join a's fetch instead of claiming again.
    Gate bMissed, aFetching, bJoined;
    std::atomic<int> misses{0};
    rebuild({.missed =
                 [&](const ChunkKey&) {
                     // Only the first miss, reader b's, stops here; reader a misses too and has to
                     // pass. The wait happens inside the hook, so the reader must not hold a lock
                     // there that a needs for its claim.
                     if (misses++ == 0) {
                         bMissed.open();
                         aFetching.wait();
                     }
                 },
             .joined = [&](const ChunkKey&) { bJoined.open(); }});
    std::string content = pattern(1000);
    Item item = plainFile("f", content);
    drive->holdReads();
    auto b = std::async(std::launch::async, [&] { return bytes(item, 0, 10); });
    ASSERT_TRUE(bMissed.wait());
    auto a = std::async(std::launch::async, [&] { return bytes(item, 0, 1000); });
    // The call on record proves that a has claimed the chunk and is stalled in its fetch. Letting
    // b go earlier could allow b to claim first, and nobody would join.
    ASSERT_TRUE(drive->waitForCalls("readRange", 1));
    aFetching.open();
    const bool waiting = bJoined.wait();
    drive->openReads();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(a.get(), content);
    EXPECT_EQ(b.get(), content.substr(0, 10));
    EXPECT_EQ(drive->count("readRange"), 1);
}

TEST_F(RangeReaderTest, AFailureAfterAClaimReleasesIt) {
    std::atomic<bool> fail{true};
    rebuild({.claimed = [&](const ChunkKey& key) {
        // The index is tested first, so the flag is used up by chunk 2 alone. The exchange makes
        // the hook throw once, which lets the later reads claim the same chunk normally.
        if (key.index == 2 && fail.exchange(false)) throw std::runtime_error("injected");
    }});
    std::string content = pattern(4 * S);
    Item item = plainFile("f", content);
    // Caching chunk 1 splits the read into two separate missing runs, chunk 0 and chunk 2, so one
    // claim is already held when the other fails.
    cache->write({"f", *item.md5, 1}, content.substr(size_t(S), size_t(S)));
    // Chunk 0 is claimed, then claiming chunk 2 throws before any fetch starts.
    EXPECT_THROW(reader->read(item, {0, 3 * S}), std::runtime_error);
    EXPECT_EQ(drive->count("readRange"), 0);
    // Neither claim is left behind: the chunks are fetched afresh.
    EXPECT_EQ(bytes(item, 0, 3 * S), content.substr(0, size_t(3 * S)));
    EXPECT_EQ(bytes(item, 2 * S, 3 * S), content.substr(size_t(2 * S), size_t(S)));
}

TEST_F(RangeReaderTest, StopCancelsRunningAndQueuedFetches) {
    // Twelve runs (every other chunk is cached): one on the reading thread, eight on
    // the pool, three queued; every cloud read stalls.
    std::string content = pattern(24 * S);
    Item item = plainFile("f", content);
    // The odd chunks are cached, so 0, 2, 4 and so on up to 22 are missing and no two of them can
    // merge into one fetch: 12 runs.
    for (int64_t n = 1; n < 24; n += 2) cache->write({"f", *item.md5, n}, content.substr(size_t(n * S), size_t(S)));
    drive->holdReads();
    auto read = std::async(std::launch::async, [&] { return bytes(item, 0, 24 * S); });
    // Nine calls are the one on the reading thread plus the eight on the pool. Waiting for all of
    // them makes sure that the other three runs are queued when stop() is called.
    ASSERT_TRUE(drive->waitForCalls("readRange", 9));
    reader->stop();
    // The drive's reads are still held, so the read can only end because stop() cancels it, not
    // because data arrived.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_THROW(read.get(), Cancelled);
    // Stopping is lasting: a read that begins afterwards is refused as well.
    EXPECT_THROW(reader->read(item, {0, 10}), Cancelled);
    // Destroys the reader on another thread so that a destructor stuck on a stalled fetch shows up
    // as a timeout in the next line.
    auto gone = std::async(std::launch::async, [&] { reader.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(drive->count("readRange"), 9);  // the queued runs never asked the cloud
    EXPECT_FALSE(cache->contains({"f", *item.md5, 0}));
    drive->openReads();
}

TEST_F(RangeReaderTest, EachStreamKeepsItsOwnReadAhead) {
    std::string content = pattern(40 * S);
    Item item = plainFile("f", content);
    // Two handles reading far apart, interleaved: each is sequential on its own.
    for (int64_t step = 0; step < 2; ++step) {
        EXPECT_EQ(reader->read(item, {step * S, step * S + 10}, 1).data, content.substr(size_t(step * S), 10));
        EXPECT_EQ(reader->read(item, {(20 + step) * S, (20 + step) * S + 10}, 2).data,
                  content.substr(size_t((20 + step) * S), 10));
    }
    reader.reset();  // waits for the read-ahead
    for (int64_t n : {2, 3, 22, 23}) EXPECT_TRUE(cache->contains({"f", *item.md5, n})) << n;
}

TEST_F(RangeReaderTest, AChunkTheCacheCannotTakeIsStillServed) {
    std::string content = pattern(S + 100);
    Item item = plainFile("f", content);
    // Neither a staging file nor the chunk's folder can be made.
    fs::remove_all(cache->incoming());
    // A plain file now has the staging folder's name, so nothing can be created beneath it. The
    // next line blocks the chunk folder of f the same way.
    std::ofstream(cache->incoming()) << "in the way";
    std::ofstream(cache->dir() / ChunkCache::encodeComponent("f")) << "in the way";
    EXPECT_EQ(bytes(item, 0, S + 100), content);
    EXPECT_FALSE(cache->contains({"f", *item.md5, 0}));
    EXPECT_EQ(bytes(item, 5, 50), content.substr(5, 45));
    // The first read takes both chunks in one run. Nothing could be stored, so the second read has
    // to ask the drive again, which makes two calls.
    EXPECT_EQ(drive->count("readRange"), 2);  // only a later fetch
}

TEST_F(RangeReaderTest, MissingRunsAreFetchedOnceEachAroundCachedChunks) {
    std::string content = pattern(8 * S);
    Item item = plainFile("f", content);
    // Chunk 6 splits the request for chunks 4 to 7 into the runs 4-5 and 7. The read ends at the
    // file's end, so read-ahead cannot add calls of its own.
    cache->write({"f", *item.md5, 6}, content.substr(size_t(6 * S), size_t(S)));
    RangeReader::Result r = reader->read(item, {4 * S, 8 * S});
    EXPECT_EQ(r.data, content.substr(size_t(4 * S)));
    // The drive's ranges include their last byte, hence the - 1. Each run is followed by its own
    // "get", the look at the record that shows whether the fetched bytes are still current.
    std::vector<std::string> expected = {
        "readRange f " + std::to_string(4 * S) + "-" + std::to_string(6 * S - 1), "get f",
        "readRange f " + std::to_string(7 * S) + "-" + std::to_string(8 * S - 1), "get f"};
    std::vector<std::string> calls = drive->calls();
    // The runs may be fetched on different threads, so their calls can be recorded in either
    // order; both lists are sorted before they are compared.
    std::sort(calls.begin(), calls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    // All of them are cached now.
    drive->clearCalls();
    EXPECT_EQ(bytes(item, 4 * S, 8 * S), content.substr(size_t(4 * S)));
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(RangeReaderTest, ReadCachedAnswersOnlyFromTheCacheAndNeverFetches) {
    std::string content = pattern(4 * S + 100);
    Item item = plainFile("f", content);
    for (int64_t n : {1, 2}) cache->write({"f", *item.md5, n}, content.substr(size_t(n * S), size_t(S)));
    // The last chunk should hold 100 bytes. A stored chunk of another length must count as
    // missing, not be served in part.
    cache->write({"f", *item.md5, 4}, "too short");
    // No value means that some byte was not available locally, and 0 means that the offset is at
    // the end of the file. The second case joins 10 bytes of chunk 1 with 10 of chunk 2; the third
    // has its first 10 bytes cached but still fails as a whole.
    struct Case {
        const char* what;
        int64_t offset, length;
        std::optional<size_t> got;
    } cases[] = {
        {"inside a cached chunk", S + 5, 1000, 1000},
        {"across two cached chunks", 2 * S - 10, 20, 20},
        {"reaching into a missing chunk", 3 * S - 10, 20, std::nullopt},
        {"starting in a missing chunk", 10, 20, std::nullopt},
        {"a chunk of the wrong length", 4 * S, 100, std::nullopt},
        {"at the end of the file", 4 * S + 100, 10, 0},
    };
    RangeReader::Stream stream = 0;
    for (const Case& c : cases) {
        std::string out(size_t(c.length), '\0');
        // A stream of its own each: one read alone starts no read-ahead.
        EXPECT_EQ(reader->readCached(item, c.offset, out, ++stream), c.got) << c.what;
        // The buffer is compared only after a successful read; what it holds after a refused one
        // is not part of the contract tested here.
        if (c.got && *c.got > 0) {
            EXPECT_EQ(out, content.substr(size_t(c.offset), *c.got)) << c.what;
        }
    }
    // Waits for background work first, so that a fetch started by any of these reads would already
    // be on record.
    reader.reset();
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(RangeReaderTest, CachedSequentialReadsStillReadAhead) {
    std::string content = pattern(6 * S);
    Item item = plainFile("f", content);
    for (int64_t n : {0, 1}) cache->write({"f", *item.md5, n}, content.substr(size_t(n * S), size_t(S)));
    std::string out(10, '\0');
    // Cache hits count towards the stream's sequence too: the hit in chunk 1 continues the one in
    // chunk 0 and starts fetching chunks 2 and 3, before the reader runs out of cached data.
    for (int64_t n : {0, 1}) ASSERT_EQ(reader->readCached(item, n * S, out, 7), 10u) << n;
    reader.reset();  // waits for the read-ahead to finish
    EXPECT_TRUE(cache->contains({"f", *item.md5, 2}));
    EXPECT_TRUE(cache->contains({"f", *item.md5, 3}));
}

TEST_F(RangeReaderTest, SequentialReadsReadAhead) {
    std::string content = pattern(12 * S);
    Item item = plainFile("f", content);
    EXPECT_EQ(bytes(item, 0, 10), content.substr(0, 10));
    EXPECT_EQ(drive->count("readRange"), 1);  // the first read starts nothing ahead
    // The gap after byte 10 does not matter: a read in the chunk after the previous one counts as
    // sequential.
    EXPECT_EQ(bytes(item, S, S + 10), content.substr(size_t(S), 10));
    // Chunks 2 and 3 arrive in the background.
    ASSERT_TRUE(drive->waitForCalls("get", 3));
    reader.reset();  // waits for the read-ahead to finish
    EXPECT_TRUE(cache->contains({"f", *item.md5, 2}));
    EXPECT_TRUE(cache->contains({"f", *item.md5, 3}));
    // Read-ahead goes two chunks past the one being read and no further.
    EXPECT_FALSE(cache->contains({"f", *item.md5, 4}));
}

// A read the detector does not count as sequential fetches a window of its chunk,
// keeps it as a part, and answers later reads inside it; reading on from there is
// sequential again and takes whole chunks.
TEST_F(RangeReaderTest, RandomReadsFetchAWindowAndKeepItAsAPart) {
    constexpr int64_t K = 1024;
    const std::string content = pattern(12 * S + 5000);
    Item item = plainFile("f", content);
    // Takes a half-open range and names the call as the drive records it, with the last byte
    // included.
    const auto window = [](int64_t from, int64_t to) {
        return "readRange f " + std::to_string(from) + "-" + std::to_string(to - 1);
    };
    // The start is rounded down to 64 KiB and the window is 256 KiB, or longer if the request
    // needs it, but stays within its chunk. For 9 * S + 300 KiB the start becomes 256 KiB and the
    // end 512 KiB. For 2 * S - 10 KiB it becomes 2 * S - 64 KiB, and the chunk's end leaves just
    // 64 KiB. A request over a border gets one window in each chunk.
    struct Case {
        const char* what;
        int64_t offset, length;
        std::vector<std::string> calls;
    } cases[] = {
        {"the first read", 5 * S + 1000, 4 * K, {window(5 * S, 5 * S + 256 * K), "get f"}},
        {"inside that window", 5 * S + 100 * K, 4 * K, {}},
        {"rounded down to 64 KiB", 9 * S + 300 * K, 4 * K, {window(9 * S + 256 * K, 9 * S + 512 * K), "get f"}},
        {"cut at the chunk's end", 2 * S - 10 * K, 4 * K, {window(2 * S - 64 * K, 2 * S), "get f"}},
        {"across a chunk border",
         11 * S - 2 * K,
         4 * K,
         {window(11 * S - 64 * K, 11 * S), "get f", window(11 * S, 11 * S + 256 * K), "get f"}},
        {"longer than a window, up to 512 KiB", 7 * S + 64 * K, 448 * K, {window(7 * S + 64 * K, 7 * S + 512 * K), "get f"}},
        {"a last chunk shorter than a window: whole", 12 * S + 10, 100, {window(12 * S, 12 * S + 5000), "get f"}},
        {"more than 512 KiB: the whole chunk", 3 * S + 1, 600 * K, {window(3 * S, 4 * S), "get f"}},
    };
    // A stream each, so that every read is the first of its stream.
    RangeReader::Stream stream = 10;
    for (const Case& c : cases) {
        drive->clearCalls();
        std::string out(size_t(c.length), '\0');
        ASSERT_EQ(reader->read(item, c.offset, out, ++stream), size_t(c.length)) << c.what;
        EXPECT_TRUE(out == content.substr(size_t(c.offset), size_t(c.length))) << c.what;
        // Compared in order and without sorting: the two windows of the border case are expected
        // one after the other.
        EXPECT_EQ(drive->calls(), c.calls) << c.what;
    }
    // Parts are written after the reader was answered, so the file checks below need this wait.
    reader->settleParts();
    // contains() speaks of whole chunks only. A chunk of which just a part is stored is still
    // reported as absent.
    EXPECT_FALSE(cache->contains({"f", *item.md5, 5}));
    EXPECT_TRUE(fs::exists(cache->partURL({"f", *item.md5, 5})));

    // The window's part serves readCached too.
    std::string out(4096, '\0');
    EXPECT_EQ(reader->readCached(item, 9 * S + 400 * K, out, 2), 4096u);
    EXPECT_TRUE(out == content.substr(size_t(9 * S + 400 * K), 4096));

    // Reading on in chunk 9 continues the last read: the whole chunk, read-ahead
    // behind it, and the part makes way.
    drive->clearCalls();
    std::string whole(size_t(S), '\0');
    // Stream 13 made the third case's read at 9 * S + 300 KiB. Going back to the start of the same
    // chunk still counts as continuing it.
    ASSERT_EQ(reader->read(item, 9 * S, whole, 13), size_t(S));
    EXPECT_TRUE(whole == content.substr(size_t(9 * S), size_t(S)));
    // Only this call is counted, not the whole list compared, because the read-ahead records calls
    // of its own at the same time.
    EXPECT_EQ(drive->count(window(9 * S, 10 * S)), 1);
    // A small read that continues its stream, outside the part it has: a whole chunk.
    ASSERT_EQ(reader->read(item, 6 * S, out, 20), out.size());
    drive->clearCalls();
    ASSERT_EQ(reader->read(item, 6 * S + 1024 * K, out, 20), out.size());
    EXPECT_TRUE(out == content.substr(size_t(6 * S + 1024 * K), out.size()));
    EXPECT_EQ(drive->count(window(6 * S, 7 * S)), 1);
    reader.reset();  // waits for the read-ahead
    EXPECT_TRUE(cache->contains({"f", *item.md5, 9}));
    EXPECT_TRUE(cache->contains({"f", *item.md5, 10}));
    EXPECT_FALSE(fs::exists(cache->partURL({"f", *item.md5, 9})));
}

// A window reaches the cache after its reader was answered. Until it is written, reads
// inside it take its bytes from memory; a discard of the version drops it, so it never
// lands afterwards under a version the cloud has since given other bytes.
TEST_F(RangeReaderTest, RandomReadWindowsAreWrittenBehindTheReader) {
    constexpr int64_t K = 1024;
    const std::string content = pattern(6 * S);
    Item item = plainFile("f", content);
    Gate writing, mayWrite;
    // Holds the background write between the answer to the reader and the part file, which is the
    // state the cases below need to observe.
    rebuild({.writingPart = [&](const ChunkKey&) {
        writing.open();
        mayWrite.wait();
    }});
    const auto read = [&](int64_t offset, RangeReader::Stream stream) {
        std::string out(4096, '\0');
        EXPECT_EQ(reader->read(item, offset, out, stream), out.size());
        return out == content.substr(size_t(offset), out.size());
    };
    // The first window covers 2 * S up to 2 * S + 256 KiB. A read at 200 KiB lies inside and costs
    // nothing; one at 300 KiB starts a second window at 256 KiB.
    struct Case {
        const char* what;
        int64_t offset;
        int fetches;
    } cases[] = {
        {"a first read fetches its window", 2 * S + 8 * K, 1},
        {"a read inside it while it waits", 2 * S + 200 * K, 0},
        {"past its end", 2 * S + 300 * K, 1},
        {"another chunk", 4 * S + 5 * K, 1},
    };
    RangeReader::Stream stream = 30;
    for (const Case& c : cases) {
        drive->clearCalls();
        EXPECT_TRUE(read(c.offset, ++stream)) << c.what;
        EXPECT_EQ(drive->count("get f"), c.fetches) << c.what;
    }
    ASSERT_TRUE(writing.wait());
    std::string out(4096, '\0');
    // No part file exists yet, as checked two lines on, so these bytes can only come from the
    // window kept in memory.
    EXPECT_EQ(reader->readCached(item, 4 * S + 9 * K, out), out.size());
    EXPECT_TRUE(out == content.substr(size_t(4 * S + 9 * K), out.size()));
    EXPECT_FALSE(fs::exists(cache->partURL({"f", *item.md5, 4})));

    // The version is given up while its windows still wait: none of them lands.
    reader->discard("f", *item.md5);
    mayWrite.open();
    // Only useful once the gate is open, since it waits for the very writes that the gate holds
    // back.
    reader->settleParts();
    EXPECT_FALSE(fs::exists(cache->partURL({"f", *item.md5, 2})));
    EXPECT_FALSE(fs::exists(cache->partURL({"f", *item.md5, 4})));
    EXPECT_EQ(cache->usage(), 0);
    EXPECT_FALSE(reader->readCached(item, 4 * S + 9 * K, out).has_value());

    // Without a discard they land, and serve reads from the cache.
    Item again = plainFile("g", content);
    std::string part(4096, '\0');
    ASSERT_EQ(reader->read(again, 3 * S + 50 * K, part, 99), part.size());
    reader->settleParts();
    EXPECT_TRUE(fs::exists(cache->partURL({"g", *again.md5, 3})));
    // A new reader has no windows in memory, so a read without a "get" proves that the part on
    // disk answered it.
    rebuild();
    drive->clearCalls();
    ASSERT_EQ(reader->read(again, 3 * S + 60 * K, part, 100), part.size());
    EXPECT_TRUE(part == content.substr(size_t(3 * S + 60 * K), part.size()));
    EXPECT_EQ(drive->count("get g"), 0);
}

// The window follows the backend's: a short link's is a few pages, aligned to its own
// size up to 64 KiB; the asked range always lies inside it.
TEST_F(RangeReaderTest, ARandomReadsWindowIsAsWideAsTheBackendSays) {
    constexpr int64_t K = 1024;
    const std::string content = pattern(8 * S);
    Item item = plainFile("f", content);
    const auto window = [](int64_t from, int64_t to) {
        return "readRange f " + std::to_string(from) + "-" + std::to_string(to - 1);
    };
    // In the second case, 30,000 rounds down to 16 KiB, and the request ends at 40,000, past 32
    // KiB, so the window grows by another 16 KiB to 48 KiB. In the third, 70,000 rounds down to 64
    // KiB, the widest alignment, and the end is simply 100 KiB later.
    struct Case {
        int64_t backend, offset, length;
        std::string fetched;
    } cases[] = {
        {16 * K, 5 * S + 20'000, 4 * K, window(5 * S + 16 * K, 5 * S + 32 * K)},
        {16 * K, 4 * S + 30'000, 10'000, window(4 * S + 16 * K, 4 * S + 48 * K)},
        {100 * K, 3 * S + 70'000, 4 * K, window(3 * S + 64 * K, 3 * S + 164 * K)},
        {1, 2 * S + 5'000, 100, window(2 * S + 4 * K, 2 * S + 8 * K)},  // never below a page
        {64 * S, 1 * S + 5'000, 100, window(1 * S, 1 * S + 512 * K)},   // nor above 512 KiB
    };
    RangeReader::Stream stream = 100;
    for (const Case& c : cases) {
        // Takes effect on the next read with the same reader, so the backend's value is not fixed
        // when the reader is built.
        drive->setRandomReadWindow(c.backend);
        drive->clearCalls();
        std::string out(size_t(c.length), '\0');
        ASSERT_EQ(reader->read(item, c.offset, out, ++stream), size_t(c.length)) << c.fetched;
        EXPECT_TRUE(out == content.substr(size_t(c.offset), size_t(c.length))) << c.fetched;
        EXPECT_EQ(drive->calls(), (std::vector<std::string>{c.fetched, "get f"}));
    }
}

// A window is checked like a chunk: a short or stale answer fails and keeps nothing.
// An encrypted file's window is its whole segment: a segment opens only whole.
TEST_F(RangeReaderTest, RandomReadWindowsAreCheckedAndEncryptedOnesAreWholeSegments) {
    const std::string content = pattern(3 * S);
    Item item = plainFile("f", content);
    std::string out(4096, '\0');
    drive->shortenNextRead();
    EXPECT_THROW(reader->read(item, S + 5000, out), DriveError);
    drive->setRecord("f", [](DriveFile& f) { f.md5Checksum = "changed"; });
    EXPECT_THROW(reader->read(item, 2 * S + 5000, out), EngineError);
    EXPECT_FALSE(fs::exists(cache->partURL({"f", *item.md5, 1})));
    EXPECT_FALSE(fs::exists(cache->partURL({"f", *item.md5, 2})));
    EXPECT_EQ(cache->usage(), 0);

    const std::string plain = pattern(3 * S, 1);
    Item e = encryptedFile("e", plain);
    drive->clearCalls();
    ASSERT_EQ(reader->read(e, 2 * S + 300'000, out, 1), out.size());
    EXPECT_TRUE(out == plain.substr(size_t(2 * S + 300'000), out.size()));
    // A stored segment is 16 bytes longer than its plaintext chunk, and the header takes the first
    // 96 bytes. Segment 2 therefore starts at 96 + 2 * seg.
    const int64_t seg = S + 16;
    EXPECT_EQ(drive->count("readRange e " + std::to_string(96 + 2 * seg) + "-" + std::to_string(96 + 3 * seg - 1)), 1);
    // A whole segment decrypts to a whole chunk, so it is stored as a chunk and no part is made.
    EXPECT_TRUE(cache->contains({"e", *e.md5, 2}));
    EXPECT_FALSE(fs::exists(cache->partURL({"e", *e.md5, 2})));
}

TEST_F(RangeReaderTest, FreshnessAndShortAnswers) {
    std::string content = pattern(1000);
    Item item = plainFile("f", content);
    drive->setRecord("f", [](DriveFile& f) { f.md5Checksum = "changed"; });
    try {
        reader->read(item, {0, 10});
        FAIL() << "expected a stale read";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::staleRead);
        ASSERT_TRUE(e.file().has_value());
        // The error carries the drive's current record, so the caller learns the new state of the
        // file from it.
        EXPECT_EQ(e.file()->md5Checksum, "changed");
    }
    EXPECT_FALSE(cache->contains({"f", *item.md5, 0}));
    EXPECT_TRUE(fs::is_empty(cache->incoming()));  // the fetched bytes went with it

    // Without a content hash every read takes the record check alone.
    drive->offerContentHash(false);
    // If both sides have a hash, it decides alone: equal hashes are fresh even with versions 1 and
    // 9. If one hash is missing, the versions decide. An item with neither is fresh only while the
    // cloud has no hash either.
    struct Case {
        std::optional<std::string> itemMd5;
        std::optional<int64_t> itemVersion;
        std::optional<std::string> cloudMd5;
        std::optional<int64_t> cloudVersion;
        bool fresh;
    } cases[] = {
        {"a", 1, "a", 9, true},         {"a", 1, "b", 1, false},       {"a", 1, std::nullopt, 1, true},
        {"a", 1, std::nullopt, 2, false}, {std::nullopt, 3, "x", 3, true}, {std::nullopt, 3, "x", 4, false},
        {std::nullopt, std::nullopt, std::nullopt, 7, true}, {std::nullopt, std::nullopt, "x", 7, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new id for each case keeps chunks cached by an earlier one from answering the read,
        // which would skip the check.
        std::string id = "c" + std::to_string(n++);
        Item i = plainFile(id, content);
        i.md5 = c.itemMd5;
        i.version = c.itemVersion;
        drive->setRecord(id, [&](DriveFile& f) {
            f.md5Checksum = c.cloudMd5;
            f.version = c.cloudVersion;
        });
        bool fresh = true;
        try {
            reader->read(i, {0, 1});
        } catch (const EngineError&) {
            fresh = false;
        }
        EXPECT_EQ(fresh, c.fresh) << id;
    }

    Item shortOne = plainFile("s", content);
    drive->shortenNextRead();
    try {
        reader->read(shortOne, {0, 10});
        FAIL() << "expected an invalid response";
    } catch (const DriveError& e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::invalidResponse);
    }
    EXPECT_FALSE(cache->contains({"s", *shortOne.md5, 0}));
}

TEST_F(RangeReaderTest, WrongLengthCachedChunkIsRefetched) {
    std::string content = pattern(1000);
    Item item = plainFile("f", content);
    // These 9 bytes stand where 1000 are expected. The length gives them away, so the chunk is
    // fetched again.
    cache->write({"f", *item.md5, 0}, "too short");
    EXPECT_EQ(bytes(item, 0, 1000), content);
    EXPECT_EQ(drive->count("readRange"), 1);
}

TEST_F(RangeReaderTest, EncryptedFilesReadHeaderOnceAndDecrypt) {
    std::string plain = pattern(6 * S + 123);
    Item item = encryptedFile("e", plain);
    const int64_t seg = S + 16;
    EXPECT_EQ(bytes(item, 3 * S + 5, 3 * S + 100), plain.substr(size_t(3 * S + 5), 95));
    // The header comes first because the file key in it is needed to open the segment. One "get"
    // at the end covers both reads.
    std::vector<std::string> expected = {"readRange e 0-95",
                                         "readRange e " + std::to_string(96 + 3 * seg) + "-" + std::to_string(96 + 4 * seg - 1),
                                         "get e"};
    EXPECT_EQ(drive->calls(), expected);
    drive->clearCalls();
    EXPECT_EQ(bytes(item, 5 * S, 6 * S + 123), plain.substr(size_t(5 * S)));
    // These chunks were not cached, so they had to be decrypted; the missing header read shows
    // that the file key was kept in memory.
    EXPECT_EQ(drive->count("readRange e 0-95"), 0);
}

TEST_F(RangeReaderTest, FileKeysAreKeptForALimitedNumberOfFiles) {
    std::string plain = pattern(6 * S + 123);
    Item item = encryptedFile("e", plain);
    EXPECT_EQ(bytes(item, 3 * S + 5, 3 * S + 100), plain.substr(size_t(3 * S + 5), 95));
    // As many other files again: the first one's key is no longer kept.
    for (size_t i = 0; i < RangeReader::keptFileKeys; ++i) {
        Item other = encryptedFile("k" + std::to_string(i), "small");
        ASSERT_EQ(bytes(other, 0, 5), "small");
    }
    drive->clearCalls();
    EXPECT_EQ(bytes(item, 5 * S, 6 * S + 123), plain.substr(size_t(5 * S)));
    EXPECT_EQ(drive->count("readRange e 0-95"), 1);
    // Kept again once read.
    EXPECT_EQ(bytes(item, S, S + 10), plain.substr(size_t(S), 10));
    EXPECT_EQ(drive->count("readRange e 0-95"), 1);
}

TEST_F(RangeReaderTest, WholeEncryptedFileComparesTheContentHash) {
    std::string plain = pattern(S + 10);
    Item item = encryptedFile("e", plain);
    EXPECT_EQ(bytes(item, 0, S + 10), plain);
    // A read of the whole file takes the header and all segments in one range instead of fetching
    // the header apart, so the stored bytes can be hashed as a whole.
    EXPECT_EQ(drive->count("readRange e 0-" + std::to_string(TDE1::ciphertextSize(S + 10) - 1)), 1);

    // The cloud's hash no longer matches what was read: stale, nothing cached.
    Item again = encryptedFile("e2", plain);
    drive->setRecord("e2", [](DriveFile& f) { f.md5Checksum = "other"; });
    // Item and record now agree on "other", so comparing those two finds nothing wrong. Only the
    // hash of the bytes actually read reveals the difference.
    again.md5 = "other";
    EXPECT_THROW(reader->read(again, {0, S + 10}), EngineError);
    EXPECT_FALSE(cache->contains({"e2", "other", 0}));
}

TEST_F(RangeReaderTest, LockedDriveFailsUntilUnlocked) {
    std::string plain = pattern(5000);
    Item item = encryptedFile("e", plain);
    {
        std::lock_guard lock(keyMutex);
        unlocked = false;
    }
    try {
        reader->read(item, {0, 10});
        FAIL() << "expected locked";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::locked);
    }
    {
        std::lock_guard lock(keyMutex);
        unlocked = true;
    }
    // The same reader succeeds after unlocking: it asks for the key again and does not remember
    // the earlier refusal.
    EXPECT_EQ(bytes(item, 0, 5000), plain);
}

TEST_F(RangeReaderTest, DownloadsDecryptAndLeaveNoTemporaryFile) {
    std::string plain = pattern(2 * S + 7);
    Item item = encryptedFile("e", plain);
    fs::path temp = tmp.path() / "temp";
    fs::create_directories(temp);
    reader->download(item, tmp.path() / "out", temp);
    EXPECT_EQ(readFile(tmp.path() / "out"), plain);
    EXPECT_TRUE(fs::is_empty(temp));

    drive->failReads(std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)));
    EXPECT_THROW(reader->download(item, tmp.path() / "out2", temp), DriveError);
    // The temporary folder has to be empty after a failure as well as after a success.
    EXPECT_TRUE(fs::is_empty(temp));
    // Clears the injected error, so that the next failure comes from the lock alone.
    drive->failReads(nullptr);

    {
        std::lock_guard lock(keyMutex);
        unlocked = false;
    }
    drive->clearCalls();
    EXPECT_THROW(reader->download(item, tmp.path() / "out3", temp), EngineError);
    // The key is checked before the drive is asked, so a locked drive costs no transfer.
    EXPECT_TRUE(drive->calls().empty());
}

TEST_F(RangeReaderTest, DecryptFileSegmentErrors) {
    auto stored = [&](const std::string& plain) {
        SymmetricKey fk = SymmetricKey::random();
        return TDE1::encrypt(plain, fk, TDE1::Header(fk, mk));
    };
    auto write = [&](const std::string& name, const std::string& bytes) {
        fs::path p = tmp.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    fs::path out = tmp.path() / "plain";

    // An encrypted file without content is valid and gives an output of 0 bytes, not an error.
    RangeReader::decryptFile(write("empty", stored("")), out, mk);
    EXPECT_EQ(fs::file_size(out), 0u);

    std::string damaged = stored(pattern(3 * S));
    // Skips the 96-byte header and segments 0 and 1, then flips one bit in the sixth byte of
    // segment 2. Segments count from zero, so the error must name 2.
    damaged[size_t(96 + 2 * (S + 16) + 5)] ^= 1;
    try {
        RangeReader::decryptFile(write("damaged", damaged), out, mk);
        FAIL();
    } catch (const CryptoError& e) {
        EXPECT_EQ(e, CryptoError::segmentAuthFailed(2));
    }
    // Segments are written out as they are opened, so 0 and 1 remain in the output after the
    // failure. A caller must not take the existence of the output file for success.
    EXPECT_EQ(fs::file_size(out), uint64_t(2 * S));

    std::string cut = stored(pattern(S + 1));
    cut.resize(cut.size() - 1);
    // One byte short is no size an encrypted file can have.
    EXPECT_THROW(RangeReader::decryptFile(write("cut", cut), out, mk), CryptoError);
}

TEST_F(RangeReaderTest, StashAndAdopt) {
    // A source that does not exist gives no value instead of an exception.
    EXPECT_FALSE(reader->stash(tmp.path() / "missing").has_value());
    fs::path file = tmp.path() / "scratch";
    std::string content = pattern(S + 5);
    std::ofstream(file, std::ios::binary) << content;
    auto staged = reader->stash(file);
    ASSERT_TRUE(staged.has_value());
    // stash() moves the file into the cache's staging folder; the caller's path is gone afterwards
    // and only the returned one is valid.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(staged->parent_path(), cache->incoming());
    reader->adopt(*staged, "f", "v", S + 5);
    // adopt() cuts the staged file into chunks stored under the given id and version. Of S + 5
    // bytes, chunk 1 holds the last 5.
    EXPECT_EQ(cache->read({"f", "v", 1}), content.substr(size_t(S)));
}

}  // namespace
}  // namespace tarvel
