// The read path's hot case against its ceiling: a 4 MiB chunk read from the cache,
// directly and through the range reader, next to reading the same bytes from a plain
// local file. All three run in one process, so their ratios are what to compare.
#include "ChunkedReads/ChunkCache.h"
#include "ChunkedReads/RangeReader.h"
#include "Platform/FileOps.h"
#include "fakes/MemoryDrive.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;
using namespace tarvel;

constexpr int64_t S = ChunkMath::chunkSize;

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("td-bench-" + FileOps::uuidString());
    std::string content = std::string(static_cast<size_t>(S), 'x');
    std::shared_ptr<testing::MemoryDrive> drive = std::make_shared<testing::MemoryDrive>();
    std::shared_ptr<ChunkCache> cache;
    std::unique_ptr<RangeReader> reader;
    Item item;

    Fixture() {
        fs::create_directories(dir);
        std::ofstream(dir / "plain", std::ios::binary) << content;
        ChunkCache::Options o;
        o.dir = dir / "chunks";
        o.capBytes = int64_t(1) << 40;
        o.diskReserve = 0;
        cache = std::make_shared<ChunkCache>(o);
        DriveFile f = drive->put("f", content);
        item = Item("f", "root", "f", std::nullopt, false, S, std::nullopt, f.md5Checksum, f.version, std::nullopt,
                    false, false, std::nullopt, std::nullopt);
        reader = std::make_unique<RangeReader>(drive, cache, [] { return std::optional<SymmetricKey>(); });
        reader->read(item, {0, S});  // fills the cache
    }
    ~Fixture() {
        reader.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void LocalFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FileOps::readAll(fixture().dir / "plain"));
    state.SetBytesProcessed(state.iterations() * S);
}

void CacheHit(benchmark::State& state) {
    ChunkKey key{"f", fixture().item.contentVersion(), 0};
    for (auto _ : state) benchmark::DoNotOptimize(fixture().cache->read(key, S));
    state.SetBytesProcessed(state.iterations() * S);
}

void ReaderCacheHit(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fixture().reader->read(fixture().item, {0, S}));
    state.SetBytesProcessed(state.iterations() * S);
}

BENCHMARK(LocalFile);
BENCHMARK(CacheHit);
BENCHMARK(ReaderCacheHit);

}  // namespace

BENCHMARK_MAIN();
