// The range reader end to end over the Dropbox client and the local Dropbox: exact
// bytes for sequential and random reads of a large file, each byte fetched once by
// one reader, and concurrent readers sharing the cloud reads.
#include "ChunkedReads/ChunkMath.h"
#include "ChunkedReads/RangeReader.h"

#include "Dropbox/DropboxClient.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/HttpSession.h"
#include "EndToEndReads.h"
#include "fakes/FakeDropbox.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace tarvel {
namespace {

constexpr int64_t MiB = 1024 * 1024;
// Not a multiple of the 4 MiB chunk: twelve full chunks and a last one of 12345 bytes make 13, so
// reads also meet a short final chunk.
constexpr int64_t kSize = 48 * MiB + 12345;

class RangeReaderDropboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        id = server.addFile("/media/big.bin", content);
        auto e = server.entry(id);
        item = Item(id, server.entry("/media")->id, "big.bin", std::nullopt, false, kSize, std::nullopt,
                    testing::FakeDropbox::contentHash(content), dropbox::revisionVersion(e->rev), std::nullopt, false,
                    false, std::nullopt, std::nullopt);
        DropboxClient::Options o;
        o.apiHost = server.apiURL();
        o.contentHost = server.contentURL();
        client = std::make_shared<DropboxClient>(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
                                                 nullptr, nullptr, o);
    }

    // Each name gets its own cache directory, so a reader with a new name starts empty and has to
    // go to the server.
    std::unique_ptr<RangeReader> freshReader(const std::string& name) { return testing::uncappedReader(client, tmp.path() / name); }

    // Content reads so far and the bytes they asked for.
    std::pair<size_t, int64_t> downloads() {
        size_t n = 0;
        int64_t bytes = 0;
        for (const auto& r : server.requests("files/download")) {
            ++n;
            // A missing or malformed Range header fails the test but adds 0, so the count goes on.
            // EXPECT is needed here because ASSERT can't be used in a function that returns a
            // value.
            std::optional<int64_t> asked = testing::rangeHeaderBytes(r.header("Range"));
            EXPECT_TRUE(asked) << r.header("Range");
            bytes += asked.value_or(0);
        }
        return {n, bytes};
    }

    ::testing::AssertionResult readsMatch(RangeReader& reader, int64_t from, int64_t to) {
        RangeReader::Result r = reader.read(item, {from, to});
        int64_t end = std::min(to, kSize);
        // Comparing the whole result against the clipped slice checks its length too, so a short
        // or overlong read counts as different. `from` must not exceed kSize, or compare throws.
        if (r.data.compare(0, std::string::npos, content, static_cast<size_t>(from), static_cast<size_t>(end - from)) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bytes differ in " << from << "..." << to;
    }

    // Members are destroyed in reverse order, so the client goes before the server whose URLs it
    // uses.
    testing::TempDir tmp;
    const std::string content = testing::readPattern(kSize);
    testing::FakeDropbox server;
    std::string id;
    Item item;
    std::shared_ptr<DropboxClient> client;
};

TEST_F(RangeReaderDropboxTest, ReadsReturnExactBytesAndShareCloudReads) {
    {
        auto reader = freshReader("one");
        for (int64_t at = 0; at < kSize; at += MiB) ASSERT_TRUE(readsMatch(*reader, at, at + MiB));
        reader.reset();  // lets read-ahead finish
        // The server's request log is cumulative, so this total holds only while this block runs
        // first.
        EXPECT_EQ(downloads().second, kSize);  // every byte fetched once
        for (const auto& r : server.requests("files/download"))
            EXPECT_EQ(nlohmann::json::parse(r.header("Dropbox-API-Arg")), (nlohmann::json{{"path", id}}));
    }
    {
        auto reader = freshReader("random");
        // The fixed seed repeats the same reads on every run. At up to 6 MiB, a read can touch
        // three chunks and may run past the end of the file.
        std::mt19937_64 rng(11);
        for (int i = 0; i < 30; ++i) {
            int64_t from = static_cast<int64_t>(rng() % static_cast<uint64_t>(kSize));
            int64_t length = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(6 * MiB));
            ASSERT_TRUE(readsMatch(*reader, from, from + length));
        }
    }
    // Taken once the random reader is gone, so its remaining read-ahead isn't charged to the eight
    // readers.
    const auto before = downloads();
    {
        auto reader = freshReader("eight");
        std::vector<std::thread> readers;
        // The threads only count mismatches; the check follows after the join.
        std::atomic<int> mismatches{0};
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&] {
                for (int64_t at = 0; at < kSize; at += MiB)
                    if (!readsMatch(*reader, at, at + MiB)) ++mismatches;
            });
        for (auto& r : readers) r.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
    const auto after = downloads();
    // Eight full passes over the file cost the bytes of one, so the readers share both the cache
    // and fetches still under way.
    EXPECT_EQ(after.second - before.second, kSize);
    // At most 13 requests, one per chunk; runs of several chunks bring the number lower.
    EXPECT_LE(after.first - before.first, size_t(ChunkMath::chunkCount(kSize)));
}

}  // namespace
}  // namespace tarvel
