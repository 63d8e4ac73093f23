// A folder of 10,000 items already in the store: listing it through the volume and
// looking up each of its names, against what `ls -l` and `stat` do on a local folder
// of the same names (readdir with lstat of each entry, and lstat of each name). All
// run in one process; the ratios are the figures to compare (goal: within 3x).
#include "SeededDrive.h"
#include "DriveVolume/DriveVolume.h"
#include "Platform/FileOps.h"
#include "NoEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Clock = std::chrono::steady_clock;
using bench::NoEngine;

constexpr int kItems = 10000;

// The best of `runs` timings, in milliseconds.
double best(int runs, const std::function<void()>& body) {
    double out = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        body();
        out = std::min(out, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return out;
}

std::string nameOf(int i) { return "Document " + std::to_string(i) + " final.pdf"; }

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("td-volume-bench-" + FileOps::uuidString());
    fs::create_directories(dir / "local");
    for (int i = 0; i < kItems; ++i) std::ofstream(dir / "local" / nameOf(i)) << "x";

    auto store = std::make_shared<MetadataStore>(dir / "db.sqlite");
    std::vector<Item> items;
    for (int i = 0; i < kItems; ++i)
        items.emplace_back("id" + std::to_string(i), std::string("root"), nameOf(i), std::nullopt, false, 1,
                           std::nullopt, std::nullopt, 1, store->clock().now(), false, false, std::nullopt,
                           std::nullopt);
    bench::seedDrive(*store, std::move(items));

    DriveVolume::Setup setup;
    setup.store = store;
    setup.uploads = std::make_shared<NoEngine>();
    setup.scratchDir = dir / "scratch";
    setup.pull = [](SystemTime, Duration, std::stop_token) { return PullOutcome::fresh; };
    setup.postPulled = [] {};
    DriveVolume volume(setup);
    if (volume.list(DriveVolume::rootID).size() != kItems) {
        std::fprintf(stderr, "volume bench: listing is incomplete\n");
        return 1;
    }

    const int runs = 7;
    double localList = best(runs, [&] {
        DIR* d = opendir((dir / "local").c_str());
        struct stat st{};
        while (dirent* e = readdir(d)) fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
        closedir(d);
    });
    double volumeList = best(runs, [&] { (void)volume.list(DriveVolume::rootID); });
    double localStat = best(runs, [&] {
        struct stat st{};
        for (int i = 0; i < kItems; ++i) lstat((dir / "local" / nameOf(i)).c_str(), &st);
    });
    double volumeLookup = best(runs, [&] {
        for (int i = 0; i < kItems; ++i) (void)volume.lookup(nameOf(i), DriveVolume::rootID);
    });

    // The commands themselves, for reference (process start included).
    std::string quoted = "'" + (dir / "local").string() + "'";
    double lsCommand = best(3, [&] { (void)std::system(("ls -l " + quoted + " > /dev/null").c_str()); });
    double statCommand = best(3, [&] { (void)std::system(("cd " + quoted + " && stat -- * > /dev/null").c_str()); });

    std::printf("listing %d items:  volume %.2f ms | readdir+lstat %.2f ms: ratio %.2fx | ls -l %.2f ms: ratio %.2fx\n",
                kItems, volumeList, localList, volumeList / localList, lsCommand, volumeList / lsCommand);
    std::printf("lookup of %d names: volume %.2f ms | lstat %.2f ms: ratio %.2fx | stat %.2f ms: ratio %.2fx\n", kItems,
                volumeLookup, localStat, volumeLookup / localStat, statCommand, volumeLookup / statCommand);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
