// The measured side of the read benchmarks: one process per run, so its peak memory
// is its own.
//
//   reads-client local FILE BLOCK
//       reads FILE from start to end with BLOCK-byte reads (the reference loop)
//   reads-client drive API ID SIZE MD5 VERSION CACHE_DIR BLOCK READERS
//       reads the cloud file through the range reader and a chunk cache in CACHE_DIR
//       (warm when an earlier run filled it): READERS threads, each streaming its own
//       part of the file with BLOCK-byte reads on its own handle
//
// Prints one JSON line: {"seconds", "bytes", "maxrssKiB"}.
#include "ChunkedReads/RangeReader.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvel;
using Steady = std::chrono::steady_clock;

void report(Steady::time_point start, int64_t bytes) {
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << nlohmann::json{{"seconds", seconds}, {"bytes", bytes}, {"maxrssKiB", usage.ru_maxrss}}.dump()
              << std::endl;
}

int local(const std::string& file, size_t block) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file);
    std::string buffer(block, '\0');
    int64_t total = 0;
    auto start = Steady::now();
    for (;;) {
        ssize_t n = ::pread(fd, buffer.data(), block, total);
        if (n < 0) throw std::runtime_error("cannot read " + file);
        if (n == 0) break;
        total += n;
    }
    report(start, total);
    ::close(fd);
    return 0;
}

int drive(char** argv) {
    const std::string api = argv[2], id = argv[3];
    const int64_t size = std::stoll(argv[4]);
    const std::string md5 = argv[5];
    const int64_t version = std::stoll(argv[6]);
    const std::string cacheDir = argv[7];
    const auto block = static_cast<size_t>(std::stoll(argv[8]));
    const int readers = std::stoi(argv[9]);

    DriveClient::Options o;
    o.apiHost = api;
    auto client = std::make_shared<DriveClient>(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
                                                false, o);
    ChunkCache::Options c;
    c.dir = cacheDir;
    c.capBytes = int64_t(1) << 40;
    c.diskReserve = 0;
    auto cache = std::make_shared<ChunkCache>(c);
    RangeReader reader(client, cache, [] { return std::optional<SymmetricKey>(); });
    Item item(id, "root", "bench.bin", std::nullopt, false, size, std::nullopt, md5, version, std::nullopt, false, false,
              std::nullopt, std::nullopt);

    std::atomic<int64_t> total{0};
    std::atomic<bool> failed{false};
    auto start = Steady::now();
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            const int64_t from = size / readers * r;
            const int64_t to = r + 1 == readers ? size : size / readers * (r + 1);
            std::string buffer(block, '\0');
            try {
                for (int64_t at = from; at < to;) {
                    const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), to - at));
                    size_t n = reader.read(item, at, std::span<char>(buffer.data(), want), RangeReader::Stream(r + 1));
                    if (n != want) throw std::runtime_error("short read");
                    at += static_cast<int64_t>(n);
                    total += static_cast<int64_t>(n);
                }
            } catch (const std::exception& e) {
                std::cerr << "reads-client: " << e.what() << "\n";
                failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    report(start, total);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "local" && argc == 4) return local(argv[2], static_cast<size_t>(std::stoll(argv[3])));
        if (mode == "drive" && argc == 10) return drive(argv);
    } catch (const std::exception& e) {
        std::cerr << "reads-client: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: reads-client local FILE BLOCK | drive API ID SIZE MD5 VERSION CACHE_DIR BLOCK READERS\n";
    return 2;
}
