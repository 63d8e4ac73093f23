// The random file-operation run of the mounted-drive tests (open, pwrite, pread,
// ftruncate, mapped reads and writes, close, reopen, fstat, rename, unlink), as
// operations per second through the drive over an SFTP cloud against the same run,
// same seed, through sshfs and `rclone mount` (--vfs-cache-mode full) of the same
// private sshd. Prints each figure and ours over the reference's (2.00x = twice as
// many operations per second). Reads, reopens and fstat are still checked against the
// model; a run that fails a check is reported and ends the bench.
// EXERCISER_BENCH_STEPS sets the operations per run (3000), EXERCISER_BENCH_SEED the
// seed (1). With EXERCISER_BENCH_STATE set, the work folder is written there, so the
// calling script can unmount and remove it if the bench dies.
// Needs /dev/fuse, root (the private sshd), sshfs and rclone.
#include "ReferenceMounts.h"

#include "FileSystem/FileExerciser.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using namespace tarvel::bench;
using testing::FileExerciser;
using testing::SshdFixture;

struct Figure {
    double perSecond = 0;
};

// Runs the seeded operations in `folder` (made here); throws when a check fails.
Figure exercise(const fs::path& folder, uint64_t seed, int steps, bool ours) {
    fs::create_directories(folder);
    FileExerciser::Options options;
    options.checkEveryStep = false;
    // As the tests run it by default: no rename or unlink takes an open file's name
    // (sshfs and rclone keep such a file under a hidden name besides).
    options.removeOpen = false;
    options.checkLinks = ours;
    FileExerciser run(folder, seed, options);
    const auto start = std::chrono::steady_clock::now();
    std::string failed = run.run(steps);
    if (failed.empty()) failed = run.closeAll();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failed.empty()) throw std::runtime_error("the run in " + folder.string() + " failed: " + failed);
    return Figure{steps / took};
}

}  // namespace

int runBench() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("exerciser bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    const char* stepsText = std::getenv("EXERCISER_BENCH_STEPS");
    const int steps = stepsText ? std::atoi(stepsText) : 3000;
    const char* seedText = std::getenv("EXERCISER_BENCH_SEED");
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : 1;
    if (steps < 1 || steps > 10000000) {
        std::fprintf(stderr, "exerciser bench: EXERCISER_BENCH_STEPS out of range\n");
        return 2;
    }
    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path served = dir / "served";
    const fs::path mnt = dir / "mnt";
    if (const char* state = std::getenv("EXERCISER_BENCH_STATE")) std::ofstream(fs::path(state) / "folder") << dir.string();
    fs::create_directories(served);
    fs::create_directories(mnt);
    ::setenv("TARVELDRIVE_HOME", (dir / "home").c_str(), 1);
    fs::create_directories(dir / "home");
    std::printf("%d operations, seed %llu\n", steps, static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    const std::string key = (dir / "root_ed25519").string();
    const std::string port = std::to_string(sshd.port());
    Figure sshfs, rclone, ours;
    {
        Child mount({"sshfs", "-f", "-p", port, "-o",
                     "IdentityFile=" + key + ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR",
                     "root@127.0.0.1:" + served.string(), mnt.string()},
                    mnt);
        sshfs = exercise(mnt / "sshfs", seed, steps, false);
    }
    fs::create_directories(dir / "rclone-cache");
    std::ofstream(dir / "rclone.conf").flush();
    {
        Child mount({"rclone", "mount", "--config", (dir / "rclone.conf").string(), "--cache-dir",
                     (dir / "rclone-cache").string(), "--vfs-cache-mode", "full", "--sftp-host", "127.0.0.1",
                     "--sftp-port", port, "--sftp-user", "root", "--sftp-key-file", key, "--sftp-disable-hashcheck",
                     "--log-file", (dir / "rclone.log").string(), ":sftp:" + served.string(), mnt.string()},
                    mnt);
        rclone = exercise(mnt / "rclone", seed, steps, false);
    }
    {
        SFTPLogin login = sshd.rootLogin();
        login.folder = served.string();
        const CloudID cloud = testing::connectSFTPCloud(login, "Server");
        const fs::path top = mnt / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
        OurMount m(mnt);
        ours = exercise(top / "ours", seed, steps, true);
    }
    std::printf("operations per second: ours %.0f  sshfs %.0f  rclone %.0f  ratio vs sshfs %.2fx  vs rclone %.2fx\n",
                ours.perSecond, sshfs.perSecond, rclone.perSecond, ours.perSecond / sshfs.perSecond,
                ours.perSecond / rclone.perSecond);
    return 0;
}

int main() {
    // Caught here so that every mount and child is undone on the way out.
    try {
        return runBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exerciser bench: %s\n", e.what());
        return 1;
    }
}
