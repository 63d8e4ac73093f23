// The statistics tickets' load: `DriveStatsLoader::load` over a large chunk cache and
// a store of many rows, against `du -sb` of the same folder, while a 1 ms heartbeat
// runs on the main queue.
//   run <folder> <GiB> <files> <rows>
//     builds in <folder> a chunk cache of <files> files holding about <GiB> GiB (full
//     4 MiB chunks and the last chunks of small files; sparse, so the disk holds almost
//     nothing: both sides read sizes, never contents) plus pieces being placed in
//     ".incoming", and a store of <rows> files; then, 5 rounds each, prints
//       "load <median s> <worst s> <longest main-queue lateness ms> <the same, idle>"
//       "walk <median s>"      the cache measure alone
//       "store <median s>"     the store's figures alone
//       "du <median s>"
//       "figures <cache bytes> <du bytes> <saved bytes> <files>"
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Clock.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char** environ;

using namespace tarvel;
using namespace tarvel::app;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int64_t kChunk = 4 << 20;
constexpr int kRounds = 5;

double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void sparse(const fs::path& file, int64_t size) {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror(file.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// The cache as the chunk cache lays it out: one folder per file id, one file per
// chunk named "<version>-<index>".
int64_t buildCache(const fs::path& chunks, int64_t gib, int files) {
    std::mt19937_64 random(11);
    // Full chunks and small last chunks (1 to 64 KiB, 32.5 KiB on average) adding up
    // to about `gib` GiB.
    const int64_t smallMean = 33280;
    const int64_t full = std::clamp<int64_t>(((gib << 30) - int64_t(files) * smallMean) / (kChunk - smallMean), 0, files);
    int64_t total = 0;
    int made = 0;
    for (int64_t i = 0; i < full; ++i, ++made) {
        const fs::path folder = chunks / ("id%3A" + std::to_string(i / 64));
        fs::create_directories(folder);
        sparse(folder / ("v1-" + std::to_string(i % 64)), kChunk);
        total += kChunk;
    }
    std::uniform_int_distribution<int64_t> smallSize(1024, 64 << 10);
    for (int i = 0; made < files; ++i, ++made) {
        const fs::path folder = chunks / ("id%3Asmall" + std::to_string(i / 200));
        if (i % 200 == 0) fs::create_directories(folder);
        const int64_t size = smallSize(random);
        sparse(folder / ("v" + std::to_string(i) + "-0"), size);
        total += size;
    }
    // Pieces being placed: never counted.
    fs::create_directories(chunks / ".incoming");
    for (int i = 0; i < 8; ++i) sparse(chunks / ".incoming" / ("piece" + std::to_string(i)), kChunk);
    return total;
}

std::shared_ptr<MetadataStore> buildStore(const fs::path& file, int rows) {
    auto store = std::make_shared<MetadataStore>(file);
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> size(0, 50 << 20);
    store->pool().write([&](db::WriteTx& tx) {
        for (int i = 0; i < rows; ++i) {
            const bool folder = i % 20 == 0;
            Item item("item-" + std::to_string(i), i < 20 ? std::optional<std::string>("root")
                                                          : std::optional<std::string>("item-" + std::to_string(i / 20 * 20)),
                      "file " + std::to_string(i) + ".bin", std::nullopt, folder, folder ? 0 : size(random),
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt);
            item.insert(tx.db);
        }
    });
    return store;
}

double runDu(const fs::path& folder, int64_t& bytes) {
    const fs::path out = folder.parent_path() / "du.out";
    std::string target = folder.string();
    std::vector<char*> argv = {const_cast<char*>("du"), const_cast<char*>("-sb"), target.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto t0 = Steady::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "du", &actions, nullptr, argv.data(), environ) != 0) return -1;
    ::waitpid(pid, nullptr, 0);
    const double seconds = since(t0);
    posix_spawn_file_actions_destroy(&actions);
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        long long b = 0;
        if (std::fscanf(f, "%lld", &b) == 1) bytes = b;
        std::fclose(f);
    }
    return seconds;
}

// Runs `queue` with a 1 ms heartbeat from `start` until the work it started calls
// its finish; the heartbeat's longest lateness in ms.
double latenessWhile(MainQueue& queue, app::Clock& clock, const std::function<void(std::function<void()>)>& start) {
    double worst = 0;
    Duration expected = clock.now() + std::chrono::milliseconds(1);
    MainQueue::TimerId next = 0;
    std::function<void()> beat = [&] {
        worst = std::max(worst, std::chrono::duration<double, std::milli>(clock.now() - expected).count());
        expected = clock.now() + std::chrono::milliseconds(1);
        next = queue.postAfter(std::chrono::milliseconds(1), beat);
    };
    next = queue.postAfter(std::chrono::milliseconds(1), beat);
    start([&] {
        // No beat outlives this call.
        queue.cancel(next);
        queue.quit();
    });
    queue.run();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::string(argv[1]) != "run") {
        std::fprintf(stderr, "usage: %s run <folder> <GiB> <files> <rows>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[2];
    const int64_t gib = std::atoll(argv[3]);
    const int files = std::atoi(argv[4]);
    const int rows = std::atoi(argv[5]);
    if (gib < 0 || gib > 1024 || files < 1 || files > 10'000'000 || rows < 0 || rows > 100'000'000) {
        std::fprintf(stderr, "bench_DriveStatsBench: sizes out of range\n");
        return 2;
    }
    const fs::path chunks = folder / "chunks";
    fs::create_directories(chunks);
    const int64_t built = buildCache(chunks, gib, files);
    auto store = buildStore(folder / "store.sqlite", rows);
    const std::vector<std::shared_ptr<MetadataStore>> stores = {store};
    const std::vector<fs::path> folders = {chunks};
    // Above the cache's size, as with a cap of 200 GB: nothing is trimmed.
    const int64_t capacity = int64_t(200) * 1000 * 1000 * 1000;

    app::Clock& clock = app::Clock::system();
    MainQueue queue(clock);
    Background background(queue, 2);
    DriveStatsLoader loader(background);
    double worstLate = 0;
    std::vector<double> loads;
    DriveStats stats;
    for (int round = 0; round < kRounds; ++round) {
        worstLate = std::max(worstLate, latenessWhile(queue, clock, [&](std::function<void()> finish) {
            const auto t0 = Steady::now();
            loader.load(stores, folders, capacity, [&, t0, finish](DriveStats s) {
                loads.push_back(since(t0));
                stats = s;
                finish();
            });
        }));
    }
    // The same heartbeat as long again with nothing running: what the machine alone
    // adds (the stall's reference).
    double total = 0;
    for (double l : loads) total += l;
    const double idleLate = latenessWhile(queue, clock, [&](std::function<void()> finish) {
        queue.postAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(total)), finish);
    });

    std::vector<double> walks, storeTimes, dus;
    int64_t duBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t = Steady::now();
        (void)DriveStats::cacheUsage(chunks, capacity);
        walks.push_back(since(t));
        t = Steady::now();
        (void)DriveStats::measure(stores, {}, capacity);
        storeTimes.push_back(since(t));
        dus.push_back(runDu(chunks, duBytes));
    }
    std::printf("load %.4f %.4f %.3f %.3f\n", median(loads), *std::max_element(loads.begin(), loads.end()), worstLate,
                idleLate);
    std::printf("walk %.4f\n", median(walks));
    std::printf("store %.4f\n", median(storeTimes));
    std::printf("du %.4f\n", median(dus));
    std::printf("figures %lld %lld %lld %lld %lld\n", (long long)stats.cache, (long long)duBytes,
                (long long)stats.saved, (long long)stats.files, (long long)built);
    return stats.cache == built ? 0 : 1;
}
