// Saving files on the mounted drive against the same work on a local folder of the
// same disk, through a real kernel mount served in this process, with the real upload
// engine staging each closed file (its uploads are not started: no network).
//  - close(2) of a 1 GiB file just written and fsynced: the close commits the file,
//    which stages a durable copy of it (a reflink where the file system shares
//    blocks, else a full copy, then fsync). Reference: `cp` of the same 1 GiB file on
//    the same disk, and `cp` followed by an fsync of the copy (the same durability).
//  - an editor's save loop: write "doc.txt.tmp", fsync, close, rename it over
//    "doc.txt". Reference: the same loop in a local folder.
// Ratios are mount time over reference time, measured in the same run (1 = as fast).
// Needs /dev/fuse. TD_BENCH_DIR picks the folder (default: the temp folder); its file
// system decides whether staging can reflink, and the first line says which.
#include "SeededDrive.h"
#include "CloudStack/EngineBinding.h"
#include "DriveVolume/DriveVolume.h"
#include "Platform/DefaultsSuite.h"
#include "Platform/FileOps.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/MemoryDrive.h"
#include "MountedDrive.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Steady = std::chrono::steady_clock;

constexpr int64_t kBig = int64_t(1) << 30;
constexpr size_t kBlock = size_t(1) << 20;
constexpr int kBigRuns = 2;
constexpr int kSaves = 100;
constexpr int kSaveRuns = 3;
constexpr size_t kDocSize = 32 * 1024;

double seconds(const std::function<void()>& body) {
    auto t = Steady::now();
    body();
    return std::chrono::duration<double>(Steady::now() - t).count();
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// An upload engine over an in-memory cloud; it keeps its drive and store alive for as
// long as the volume holds a share of it.
std::shared_ptr<UploadEngine> stagingEngine(std::shared_ptr<MetadataStore> store,
                                            std::shared_ptr<testing::MemoryDrive> drive, const fs::path& staging,
                                            Settings& settings) {
    auto* engine = new UploadEngine(*store, *drive, settings, staging, staging.parent_path() / "recovered", "Bench",
                                    std::string("root"), UploadEngine::PullFunction{}, 0,
                                    [] { return std::optional<SymmetricKey>(); });
    return std::shared_ptr<UploadEngine>(engine, [drive, store](UploadEngine* e) { delete e; });
}

// Whether the file system at `dir` shares blocks between files (FICLONE), and its name.
std::string reflinkReport(const fs::path& dir) {
    const fs::path a = dir / "probe-a", b = dir / "probe-b";
    int in = ::open(a.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string report;
    if (in >= 0 && out >= 0 && ::write(in, "probe", 5) == 5) {
        report = ::ioctl(out, FICLONE, in) == 0
                     ? "reflink: yes (staging shares the blocks)"
                     : std::string("reflink: not on this file system (") + std::strerror(errno) +
                           "); staging falls back to a full copy, which is what is measured";
    } else {
        report = "reflink: could not be probed";
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    struct statfs sf {};
    if (::statfs(dir.c_str(), &sf) == 0) {
        char magic[32];
        std::snprintf(magic, sizeof magic, " [fs magic 0x%lx]", static_cast<unsigned long>(sf.f_type));
        report += magic;
    }
    fs::remove(a);
    fs::remove(b);
    return report;
}

// Writes `size` bytes of a fixed pattern to a new file and fsyncs it; the fd stays open.
int writeSynced(const fs::path& file, int64_t size, const std::vector<char>& block) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + file.string());
    for (int64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(block.size())));
        ssize_t w = ::write(fd, block.data(), n);
        if (w < 0 && errno == EINTR) continue;
        check(w > 0, "write " + file.string());
        done += w;
    }
    check(::fsync(fd) == 0, "fsync " + file.string());
    return fd;
}

void runCp(const fs::path& from, const fs::path& to) {
    std::string cp = "cp", src = from.string(), dst = to.string();
    char* argv[] = {cp.data(), src.data(), dst.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("cp: cannot start");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
}

void fsyncPath(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open " + file.string());
    check(::fsync(fd) == 0, "fsync " + file.string());
    ::close(fd);
}

// One editor's save: the new content to a temporary name, synced, renamed over the file.
void save(const fs::path& folder, const std::vector<char>& doc) {
    const fs::path tmp = folder / "doc.txt.tmp";
    int fd = writeSynced(tmp, static_cast<int64_t>(doc.size()), doc);
    check(::close(fd) == 0, "close " + tmp.string());
    check(::rename(tmp.c_str(), (folder / "doc.txt").c_str()) == 0, "rename " + tmp.string());
}

double bestSaveLoop(const fs::path& folder, const std::vector<char>& doc) {
    save(folder, doc);  // the file exists from here on: every save replaces it
    double best = 1e18;
    for (int r = 0; r < kSaveRuns; ++r)
        best = std::min(best, seconds([&] {
            for (int i = 0; i < kSaves; ++i) save(folder, doc);
        }));
    return best;
}

}  // namespace

int main() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("volume save bench: no /dev/fuse, skipped\n");
        return 0;
    }
    const char* base = std::getenv("TD_BENCH_DIR");
    const fs::path dir =
        (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("td-save-bench-" + FileOps::uuidString());
    fs::create_directories(dir / "local");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "mnt");
    int status = 0;
    try {
        Paths paths(dir / "Library");
        paths.createDirectories();
        {
            MetadataStore store(paths.dbURL(CloudID::google));
            bench::seedDrive(store);
        }
        Settings settings(DefaultsSuite(dir / "config", "tarveldrive"));
        // Staging and scratch copies live on the same disk as the local folder.
        const fs::path staging = dir / "staging";
        const auto factory = [&](const CloudID&, std::shared_ptr<MetadataStore> store) -> std::optional<CloudCore> {
            auto drive = std::make_shared<testing::MemoryDrive>();
            DriveVolume::Setup s;
            s.store = store;
            s.drive = drive;
            s.uploads = std::make_shared<EngineBinding>(stagingEngine(store, drive, staging, settings));
            s.scratchDir = paths.scratchDir(CloudID::google);
            s.pull = [](SystemTime, Duration, std::stop_token) { return PullOutcome::fresh; };
            s.postPulled = [] {};
            return CloudCore{std::make_shared<DriveVolume>(s), std::make_shared<testing::IdleStack>(store)};
        };
        std::printf("%s\n", reflinkReport(dir).c_str());

        const std::vector<char> block(kBlock, 'x');
        std::vector<char> doc(kDocSize);
        for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>('a' + i % 26);

        double closeBest = 1e18, saveMount = 0;
        {
            Clouds clouds(settings, paths, factory);
            bench::Mounted m(clouds, dir / "mnt");
            const fs::path folder = dir / "mnt" / "Google Drive";
            for (int r = 0; r < kBigRuns; ++r) {
                const fs::path big = folder / ("big" + std::to_string(r) + ".bin");
                int fd = writeSynced(big, kBig, block);
                closeBest = std::min(closeBest, seconds([&] { check(::close(fd) == 0, "close " + big.string()); }));
            }
            saveMount = bestSaveLoop(folder, doc);
        }

        double cpBest = 1e18, cpSyncBest = 1e18;
        const fs::path src = dir / "local" / "big.bin", copy = dir / "local" / "copy.bin";
        for (int r = 0; r < kBigRuns; ++r) {
            int fd = writeSynced(src, kBig, block);
            ::close(fd);
            fs::remove(copy);
            cpBest = std::min(cpBest, seconds([&] { runCp(src, copy); }));
            fs::remove(copy);
            cpSyncBest = std::min(cpSyncBest, seconds([&] {
                runCp(src, copy);
                fsyncPath(copy);
            }));
            fs::remove(copy);
        }
        fs::remove(src);
        const double saveLocal = bestSaveLoop(dir / "local", doc);

        std::printf("close(2) after writing 1 GiB: mount %.3f s | cp %.3f s: ratio %.2fx\n", closeBest, cpBest,
                    closeBest / cpBest);
        std::printf("close(2) after writing 1 GiB: mount %.3f s | cp + fsync %.3f s: ratio %.2fx\n", closeBest,
                    cpSyncBest, closeBest / cpSyncBest);
        std::printf("save by rename, %d saves of %zu KiB: mount %.3f s | local %.3f s: ratio %.2fx\n", kSaves,
                    kDocSize / 1024, saveMount, saveLocal, saveMount / saveLocal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "volume save bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
