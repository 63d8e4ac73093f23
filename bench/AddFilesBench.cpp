// Adding files to the mounted drive the way the application adds them (create with
// O_EXCL, fill with copy_file_range, numbered names on collision) against `cp -r` of
// the same items into the same mount: one large file (ADD_MIB MiB, 4096 by default)
// and 10,000 small files of 1 to 8 KB in 100 folders (ADD_SMALL trims the count).
// The drive is a real kernel mount served in this process over the local Google Drive
// server; the upload engine is not started, so both sides measure the mount's write
// path alone and the server never holds the large file. ADD_ROUNDS paired runs (3),
// in alternating order, each copy removed before the next.
// Ratio = cp time / add time (1 = as fast; goal >= 0.9). Needs /dev/fuse.
// As root, the same items are also copied with `cp -r` into an sshfs mount and an
// `rclone mount` (sftp, --vfs-cache-mode full: the copy ends once the bytes are in its
// cache, as ours ends once they are in the drive's) of a folder on a private sshd:
// ratio = their time / our add time. ADD_REFERENCES=0 leaves them out.
#include "FileSystem/Clouds.h"
#include "Platform/FileOps.h"
#include "Tarveldrive/Model/Actions/ItemCopier.h"
#include "LocalGoogleDrive.h"
#include "MountedDrive.h"
#include "ReferenceMounts.h"
#include "SFTP/SshdFixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Steady = std::chrono::steady_clock;

int envInt(const char* name, int fallback, int low, int high) {
    const char* v = std::getenv(name);
    int n = v ? std::atoi(v) : fallback;
    return n >= low && n <= high ? n : fallback;
}

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("add-files bench: no /dev/fuse, skipped\n");
        return 0;
    }
    const int mib = envInt("ADD_MIB", 4096, 1, 65536);
    const int small = envInt("ADD_SMALL", 10000, 100, 100000);
    const int rounds = envInt("ADD_ROUNDS", 3, 1, 20);
    const fs::path dir = fs::temp_directory_path() / ("td-add-bench-" + FileOps::uuidString());
    for (const char* sub : {"big", "small", "mnt", "config", "staging"}) fs::create_directories(dir / sub);

    // Real bytes, not holes: cp would skip the holes of a sparse source.
    {
        std::mt19937_64 random(7);
        std::vector<uint64_t> block((1 << 20) / 8);
        for (auto& w : block) w = random();
        std::ofstream out(dir / "big" / "large.bin", std::ios::binary);
        for (int i = 0; i < mib; ++i) {
            block[0] = uint64_t(i);
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    for (int i = 0; i < small; ++i) {
        const fs::path folder = dir / "small" / "tree" / ("folder" + std::to_string(i % 100));
        fs::create_directories(folder);
        std::ofstream(folder / ("file" + std::to_string(i) + ".txt"))
            << std::string(size_t(1000 + (i * 7919) % 7000), char('a' + i % 26));
    }

    bench::LocalGoogleDrive google(dir, /*startEngine=*/false);

    struct Set {
        const char* what;
        fs::path source;
        std::vector<double> cp, add;
    };
    std::vector<Set> sets = {{"one large file", dir / "big" / "large.bin", {}, {}},
                             {"small files", dir / "small" / "tree", {}, {}}};
    bool failed = false;
    {
        Clouds clouds(google.settings, google.paths, google.factory());
        std::optional<bench::Mounted> mounted(std::in_place, clouds, dir / "mnt");
        const fs::path drive = dir / "mnt" / "Google Drive";
        app::ItemCopier copier;
        for (Set& set : sets) {
            for (int round = 0; round < rounds; ++round) {
                for (int side = 0; side < 2; ++side) {
                    const bool cpFirst = round % 2 == 0;
                    const bool isCp = (side == 0) == cpFirst;
                    const fs::path target = drive / (isCp ? "by-cp" : "by-add");
                    fs::create_directory(target);
                    auto start = Steady::now();
                    if (isCp) {
                        failed |= bench::runCommand({"cp", "-r", set.source.string(), target.string()}) != 0;
                        set.cp.push_back(seconds(start));
                    } else {
                        failed |= !copier.copyItem(set.source, target).empty();
                        set.add.push_back(seconds(start));
                    }
                    bench::runCommand({"rm", "-rf", target.string()});
                }
            }
        }
        mounted.reset();
        google.stopEngine();  // its delete passes still read the store
    }
    // The references on a private sshd: cp -r into sshfs and into rclone mount.
    const bool references = envInt("ADD_REFERENCES", 1, 0, 1) == 1 && ::geteuid() == 0;
    std::vector<std::vector<double>> bySshfs(sets.size()), byRclone(sets.size());
    if (references) {
        tarvel::testing::SshdFixture sshd;
        const fs::path served = sshd.folder() / "served";
        const fs::path at = dir / "ref-mnt";
        fs::create_directories(served);
        fs::create_directories(at);
        const std::string port = std::to_string(sshd.port());
        const std::string key = (sshd.folder() / "root_ed25519").string();
        const std::string rc = "127.0.0.1:" + std::to_string(tarvel::testing::SshdFixture::freePort());
        for (int which = 0; which < 2; ++which) {
            for (size_t i = 0; i < sets.size(); ++i) {
                for (int round = 0; round < rounds; ++round) {
                    auto mount = which == 0 ? bench::sshfsMount(port, key, served, at)
                                            : bench::rcloneMount(dir, port, key, rc, served, at);
                    const fs::path target = at / "by-cp";
                    fs::create_directory(target);
                    auto start = Steady::now();
                    failed |= bench::runCommand({"cp", "-r", sets[i].source.string(), target.string()}) != 0;
                    (which == 0 ? bySshfs : byRclone)[i].push_back(seconds(start));
                    mount->stop();
                    // Whatever rclone did not upload yet goes with its cache.
                    bench::runCommand({"rm", "-rf", served.string() + "/by-cp", (dir / "rclone-cache").string()});
                }
            }
        }
    }

    std::printf("adding items into the mounted drive, median of %d paired runs (ratio = cp -r time / add time):\n",
                rounds);
    for (size_t i = 0; i < sets.size(); ++i) {
        const Set& set = sets[i];
        std::string label = set.what == std::string("one large file")
                                ? "one " + std::to_string(mib) + " MiB file"
                                : std::to_string(small) + " small files in 100 folders";
        std::printf("  %-34s add %.2f s | cp -r %.2f s: ratio %.2f   goal >= 0.9\n", label.c_str(), median(set.add),
                    median(set.cp), median(set.cp) / median(set.add));
        if (references)
            std::printf("  %-34s cp -r into sshfs %.2f s: ratio %.2f | into rclone mount %.2f s: ratio %.2f\n", "",
                        median(bySshfs[i]), median(bySshfs[i]) / median(set.add), median(byRclone[i]),
                        median(byRclone[i]) / median(set.add));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (failed) std::printf("add-files bench: a copy failed\n");
    return failed ? 1 : 0;
}
