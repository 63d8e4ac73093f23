// The mounted drive against a local folder: a folder of 10,000 items already in the
// store, listed as `ls -l` does (readdir, then lstat of each entry) and stat'ed name
// by name, through a real kernel mount of the drive and on a local folder of the same
// names; the listing also against the volume answering directly. Cold is the first
// listing after a fresh mount (a restart); warm is the best of later ones. Ratios are
// mount time over reference time, measured in the same run (1 = as fast).
// Needs /dev/fuse; the mount is always removed (fusermount3 -u -z).
#include "SeededDrive.h"
#include "DriveVolume/DriveVolume.h"
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "Platform/FileOps.h"
#include "tarveldrive_fs/FuseAdapter.h"
#include "MountedDrive.h"
#include "NoEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Steady = std::chrono::steady_clock;
using testing::IdleStack;
using bench::Mounted;
using bench::NoEngine;

constexpr int kItems = 10000;

double millis(const std::function<void()>& body) {
    auto t = Steady::now();
    body();
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}
double best(int runs, const std::function<void()>& body) {
    double out = 1e18;
    for (int i = 0; i < runs; ++i) out = std::min(out, millis(body));
    return out;
}

std::string nameOf(int i) { return "Document " + std::to_string(i) + " final.pdf"; }

void lsLong(const fs::path& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    struct stat st{};
    while (dirent* e = readdir(d)) fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
    closedir(d);
}
void statEach(const fs::path& folder) {
    struct stat st{};
    for (int i = 0; i < kItems; ++i) lstat((folder / nameOf(i)).c_str(), &st);
}

}  // namespace

int main() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("filesystem bench: no /dev/fuse, skipped\n");
        return 0;
    }
    const fs::path dir = fs::temp_directory_path() / ("td-fs-bench-" + FileOps::uuidString());
    fs::create_directories(dir / "local");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "mnt");
    for (int i = 0; i < kItems; ++i) std::ofstream(dir / "local" / nameOf(i)) << "x";

    Paths paths(dir / "Library");
    paths.createDirectories();
    {
        MetadataStore store(paths.dbURL(CloudID::google));
        std::vector<Item> items;
        for (int i = 0; i < kItems; ++i)
            items.emplace_back("id" + std::to_string(i), std::string("root"), nameOf(i), std::nullopt, false, 1,
                               std::nullopt, std::nullopt, 1, store.clock().now(), false, false, std::nullopt,
                               std::nullopt);
        bench::seedDrive(store, std::move(items));
    }
    const auto factory = [&](const CloudID&, std::shared_ptr<MetadataStore> store) -> std::optional<CloudCore> {
        DriveVolume::Setup s;
        s.store = store;
        s.uploads = std::make_shared<NoEngine>();
        s.scratchDir = paths.scratchDir(CloudID::google);
        s.pull = [](SystemTime, Duration, std::stop_token) { return PullOutcome::fresh; };
        s.postPulled = [] {};
        return CloudCore{std::make_shared<DriveVolume>(s), std::make_shared<IdleStack>(store)};
    };
    Settings settings(DefaultsSuite(dir / "config", "tarveldrive"));
    const fs::path folder = dir / "mnt" / "Google Drive";
    const int runs = 5;
    double cold = 0, warm = 0, stat = 0, direct = 0;
    {
        // Each restart is a new registry, volume and mount over the same store.
        double coldBest = 1e18;
        for (int r = 0; r < 3; ++r) {
            Clouds clouds(settings, paths, factory);
            Mounted m(clouds, dir / "mnt");
            coldBest = std::min(coldBest, millis([&] { lsLong(folder); }));
            if (r == 2) {
                warm = best(runs, [&] { lsLong(folder); });
                stat = best(runs, [&] { statEach(folder); });
                auto core = clouds.core(CloudID::google);
                direct = best(runs, [&] { (void)core->volume->list(DriveVolume::rootID); });
            }
        }
        cold = coldBest;
    }
    const double localList = best(runs, [&] { lsLong(dir / "local"); });
    const double localStat = best(runs, [&] { statEach(dir / "local"); });

    std::printf("ls -l of %d items, after a restart: mount %.1f ms | local %.1f ms: ratio %.2fx\n", kItems, cold,
                localList, cold / localList);
    std::printf("ls -l of %d items, warm:            mount %.1f ms | local %.1f ms: ratio %.2fx\n", kItems, warm,
                localList, warm / localList);
    std::printf("ls -l of %d items, warm:            mount %.1f ms | volume directly %.1f ms: ratio %.2fx\n", kItems,
                warm, direct, warm / direct);
    std::printf("stat of %d names:                   mount %.1f ms | local %.1f ms: ratio %.2fx\n", kItems, stat,
                localStat, stat / localStat);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
