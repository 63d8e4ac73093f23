// The range reader end to end over the Google Drive client and the local Google Drive
// server: exact bytes for sequential and random reads of a large file, and concurrent
// readers sharing the cloud reads instead of multiplying them.
#include "ChunkedReads/RangeReader.h"

#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "EndToEndReads.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using testing::FakeGoogleDrive;

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t kSize = 64 * MiB;

class RangeReaderDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        id = server.addFile({.name = "big.bin", .content = content});
        auto f = server.file(id);
        item = Item(id, server.rootId(), "big.bin", std::nullopt, false, kSize, std::nullopt, f->md5Hex, f->version,
                    std::nullopt, false, false, std::nullopt, std::nullopt);
        DriveClient::Options o;
        o.apiHost = server.baseURL();
        client = std::make_shared<DriveClient>(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
                                               false, o);
    }

    std::unique_ptr<RangeReader> freshReader(const std::string& name) { return testing::uncappedReader(client, tmp.path() / name); }

    // Media requests (content reads) so far, and the bytes they asked for.
    std::pair<size_t, int64_t> mediaReads() {
        size_t n = 0;
        int64_t bytes = 0;
        for (const auto& r : server.server().requests("/drive/v3/files/" + id)) {
            auto alt = r.query.find("alt");
            if (alt == r.query.end() || alt->second != "media") continue;
            ++n;
            bytes += testing::rangeHeaderBytes(r.header("Range")).value_or(kSize);
        }
        return {n, bytes};
    }

    bool readsMatch(RangeReader& reader, int64_t from, int64_t to) {
        RangeReader::Result r = reader.read(item, {from, to});
        int64_t end = std::min(to, kSize);
        return r.data.compare(0, std::string::npos, content, static_cast<size_t>(from), static_cast<size_t>(end - from)) == 0;
    }

    testing::TempDir tmp;
    const std::string content = testing::readPattern(kSize);
    FakeGoogleDrive server;
    std::string id;
    Item item;
    std::shared_ptr<DriveClient> client;
};

TEST_F(RangeReaderDriveTest, SequentialRandomAndConcurrentReadsReturnExactBytes) {
    size_t oneReader;
    {
        auto reader = freshReader("one");
        for (int64_t at = 0; at < kSize; at += MiB) ASSERT_TRUE(readsMatch(*reader, at, at + MiB)) << at;
        reader.reset();  // lets read-ahead finish, so every request is counted
        auto [n, bytes] = mediaReads();
        oneReader = n;
        EXPECT_EQ(bytes, kSize);  // every byte fetched once
    }
    {
        auto reader = freshReader("random");
        std::mt19937_64 rng(11);
        for (int i = 0; i < 40; ++i) {
            int64_t from = static_cast<int64_t>(rng() % static_cast<uint64_t>(kSize));
            int64_t length = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(6 * MiB));
            ASSERT_TRUE(readsMatch(*reader, from, from + length)) << from << "+" << length;
        }
    }
    const auto [beforeCount, beforeBytes] = mediaReads();
    {
        auto reader = freshReader("eight");
        std::vector<std::thread> readers;
        std::atomic<int> mismatches{0};
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&] {
                for (int64_t at = 0; at < kSize; at += MiB)
                    if (!readsMatch(*reader, at, at + MiB)) ++mismatches;
            });
        for (auto& r : readers) r.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
    auto [afterCount, afterBytes] = mediaReads();
    // Every chunk was fetched once for all eight readers. Interleaved readers share
    // the file's one read-ahead detector, which then sees few sequential steps, so
    // the chunks come in smaller runs than for one reader; never more than one
    // request per chunk.
    EXPECT_EQ(afterBytes - beforeBytes, kSize);
    EXPECT_LE(afterCount - beforeCount, size_t(ChunkMath::chunkCount(kSize)));
    RecordProperty("oneReaderRequests", static_cast<int>(oneReader));
    RecordProperty("eightReaderRequests", static_cast<int>(afterCount - beforeCount));
}

TEST_F(RangeReaderDriveTest, StopEndsAStalledTransferPromptly) {
    auto reader = freshReader("stop");
    server.stallMediaNext(100'000);
    auto read = std::async(std::launch::async, [&] { return readsMatch(*reader, 0, MiB); });
    ASSERT_TRUE(server.waitForMediaStall());
    reader->stop();
    // The stop reaches the transfer itself: the read ends although the server still
    // holds its answer.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_THROW(read.get(), TransportError);
    server.releaseMedia();
    EXPECT_FALSE(fs::exists(tmp.path() / "stop" / ChunkCache::encodeComponent(id)));
}

// An item whose size the chunk arithmetic cannot cut (its last chunk would end past
// 2^63) reads as nothing, without a cloud read.
TEST_F(RangeReaderDriveTest, ASizeBeyondTheChunkArithmeticReadsAsNothing) {
    auto reader = freshReader("huge");
    for (int64_t size : {INT64_MAX, INT64_MAX - 1, ChunkMath::maxFileSize + 1}) {
        Item huge = item;
        huge.size = size;
        std::string out(16, 'x');
        EXPECT_EQ(reader->read(huge, size - 16, std::span<char>(out)), 0u) << size;
        EXPECT_EQ(reader->read(huge, {size - 16, size}).data, "") << size;
    }
    EXPECT_EQ(mediaReads().first, 0u);
}

}  // namespace
}  // namespace tarvel
