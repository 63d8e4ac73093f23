// The mounted drive over an SFTP cloud against sshfs and `rclone mount` (sftp remote,
// --vfs-cache-mode full), all three on the same private sshd in one run: a cold
// sequential read of a big file (the first after the mount), a warm re-read, `ls -l`
// of a 10,000-entry folder after a restart (listed once before the restart), and an
// untar of 5,000 small files. Prints seconds and each reference's time over ours
// (2.00x = we take half the time). The drive is built as the mount program builds
// it (settings, stores and cache in a private TARVELDRIVE_HOME, the login in the
// secret store: run it under scripts/with-test-services.sh) and served in this
// process. SFTP_MOUNT_BENCH_MB sets the big file's size in MiB (1024),
// SFTP_MOUNT_BENCH_FILES the number of small files untarred (5000);
// SFTP_MOUNT_BENCH_ONLY=reads measures only the cold and warm reads, =our-reads
// only ours (no reference, for profiling), =listing only the listing after a restart
// (no big file, no untar). With SFTP_MOUNT_BENCH_STATE set, the bench writes its work
// folder there, so that the calling script can unmount and remove it if the bench dies.
// Then, against sshfs alone: random 4 KiB reads at queue depth 1, the first 200 of a
// cold file as big as the big file (IOPS), and, through the delay proxy
// (SFTP_MOUNT_BENCH_PROXY, adding SFTP_MOUNT_BENCH_DELAY_MS, 25, each way), `ls -l` and
// `find` of the 10,000-entry folder right after a remount, each on a mount of its own
// (the folder listed in the run before). SFTP_MOUNT_BENCH_ONLY=random or =relisting
// runs only those.
// Needs /dev/fuse, root (the private sshd), sshfs and rclone.
#include "DelayProxyChild.h"
#include "MountTimings.h"
#include "ReferenceMounts.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SSHConnection.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"
#include "tarveldrive_fs/FuseAdapter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using testing::SshdFixture;
using namespace tarvel::bench;
using Steady = std::chrono::steady_clock;

constexpr int kListed = 10000;

void readThrough(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

struct Figures {
    double cold = 0, warm = 0, listing = 0, untar = 0;
};

constexpr int kRandomReads = 200;

// Seconds for kRandomReads reads of 4 KiB at 4 KiB-aligned offsets of a cold file, one
// at a time, in the same order for every system; the kernel's read-ahead is asked off
// as a database's or a player's reads would.
double randomReads(const fs::path& file, int64_t size) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    std::mt19937_64 pick(20261228);
    std::uniform_int_distribution<int64_t> block(0, size / 4096 - 1);
    char buffer[4096];
    const double s = seconds([&] {
        for (int i = 0; i < kRandomReads; ++i)
            if (::pread(fd, buffer, sizeof buffer, block(pick) * 4096) != static_cast<ssize_t>(sizeof buffer))
                throw std::runtime_error("a random read came back short");
    });
    ::close(fd);
    return s;
}

// `find` of a folder: a listing of it and of everything below.
void findAll(const fs::path& folder) { sh("find '" + folder.string() + "' > /dev/null"); }

}  // namespace

int runBench() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("sftp mount bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    const int64_t mb = std::getenv("SFTP_MOUNT_BENCH_MB") ? std::atoll(std::getenv("SFTP_MOUNT_BENCH_MB")) : 1024;
    const int untarred = std::getenv("SFTP_MOUNT_BENCH_FILES") ? std::atoi(std::getenv("SFTP_MOUNT_BENCH_FILES")) : 5000;
    if (mb < 1 || mb > (int64_t{1} << 20) || untarred < 1 || untarred > 1000000) {
        std::fprintf(stderr, "sftp mount bench: SFTP_MOUNT_BENCH_MB or SFTP_MOUNT_BENCH_FILES out of range\n");
        return 2;
    }
    const char* only = std::getenv("SFTP_MOUNT_BENCH_ONLY");
    const std::string mode = only ? only : "";
    if (only && mode != "listing" && mode != "reads" && mode != "our-reads" && mode != "random" &&
        mode != "relisting") {
        std::fprintf(stderr,
                     "sftp mount bench: SFTP_MOUNT_BENCH_ONLY is \"reads\", \"our-reads\", \"listing\", \"random\" "
                     "or \"relisting\"\n");
        return 2;
    }
    const bool full = !only;
    const bool ourReads = mode == "our-reads";
    const bool reads = full || ourReads || mode == "reads";
    const bool listing = full || mode == "listing";
    const bool random = full || mode == "random";
    const bool relisting = full || mode == "relisting";
    const int delayMs = std::getenv("SFTP_MOUNT_BENCH_DELAY_MS") ? std::atoi(std::getenv("SFTP_MOUNT_BENCH_DELAY_MS")) : 25;
    const char* proxyProgram = std::getenv("SFTP_MOUNT_BENCH_PROXY");
    if (relisting && (!proxyProgram || delayMs < 0 || delayMs > 1000)) {
        std::fprintf(stderr, "sftp mount bench: SFTP_MOUNT_BENCH_PROXY names no delay proxy, or the delay is out of range\n");
        return 2;
    }
    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path served = dir / "served";
    const fs::path mnt = dir / "mnt";
    if (const char* state = std::getenv("SFTP_MOUNT_BENCH_STATE")) std::ofstream(fs::path(state) / "folder") << dir.string();
    fs::create_directories(served / "many");
    fs::create_directories(mnt);
    ::setenv("TARVELDRIVE_HOME", (dir / "home").c_str(), 1);
    fs::create_directories(dir / "home");

    if (reads) sh("head -c " + std::to_string(mb << 20) + " /dev/urandom > '" + (served / "big.bin").string() + "'");
    if (random) sh("head -c " + std::to_string(mb << 20) + " /dev/urandom > '" + (served / "random.bin").string() + "'");
    for (int i = 0; i < kListed; ++i) std::ofstream(served / "many" / ("Document " + std::to_string(i) + ".pdf")) << "x";
    if (full) {
        fs::create_directories(dir / "tarball");
        for (int i = 0; i < (untarred + 99) / 100; ++i)
            fs::create_directories(dir / "tarball" / ("d" + std::to_string(i)));
        // One file in ten is an upper-case variant of the name before it, as in real
        // source trees: a file of its own on the server.
        for (int i = 0; i < untarred; ++i) {
            const bool variant = i % 10 == 1;
            const std::string name = (variant ? "SMALL " : "small ") + std::to_string(variant ? i - 1 : i) +
                                     (variant ? ".TXT" : ".txt");
            std::ofstream(dir / "tarball" / ("d" + std::to_string(i / 100)) / name)
                << std::string(static_cast<size_t>(200 + i % 3000), 'a' + i % 26);
        }
        sh("tar -cf '" + (dir / "small.tar").string() + "' -C '" + (dir / "tarball").string() + "' .");
    }
    if (full)
        std::printf("big file %lld MiB, listing %d entries, untar %d files\n", static_cast<long long>(mb), kListed,
                    untarred);
    else if (reads || random)
        std::printf("big file %lld MiB\n", static_cast<long long>(mb));
    else
        std::printf("listing %d entries\n", kListed);
    std::fflush(stdout);

    const std::string key = (dir / "root_ed25519").string();
    const std::string port = std::to_string(sshd.port());
    const auto untarInto = [&](const fs::path& folder) {
        fs::create_directories(folder);
        sh("tar -xf '" + (dir / "small.tar").string() + "' -C '" + folder.string() + "'");
    };

    Figures ours, sshfs, rclone;

    // The floor under any listing after a restart: a fresh login and one directory read
    // of the folder, by our client and by OpenSSH's sftp (`ls -l`, which also logs in).
    if (listing) {
        SFTPConnected connected;
        const double login = seconds([&] { connected = SSHConnect::connect(sshd.rootLogin()); });
        size_t names = 0;
        const double read = seconds([&] {
            for (const auto& batch : connected.sftp->readDirectory((served / "many").string())) names += batch.size();
        });
        connected.ssh->close();
        std::ofstream(dir / "ls-batch") << "ls -l " << (served / "many").string() << "\n";
        const double openssh = seconds([&] {
            sh("sftp -q -P " + port + " -i '" + key +
               "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -b '" +
               (dir / "ls-batch").string() + "' root@127.0.0.1 > /dev/null");
        });
        std::printf("floor: our login %.3f s + directory read %.3f s (%zu names); sftp -b ls -l %.3f s\n", login, read,
                    names, openssh);
        std::fflush(stdout);
    }

    const auto sshfsMounted = [&] { return sshfsMount(port, key, served, mnt); };
    // One reference's figures: reads through a fresh mount, then (the folder listed
    // once, the untar done and `settle`d) the listing through a restarted one.
    const auto measure = [&](Figures& f, const std::function<std::unique_ptr<Child>()>& mountIt, const char* untarFolder,
                             const std::function<void()>& settle) {
        auto mount = mountIt();
        if (reads) {
            f.cold = seconds([&] { readThrough(mnt / "big.bin"); });
            f.warm = seconds([&] { readThrough(mnt / "big.bin"); });
        }
        if (!listing) return;
        lsLong(mnt / "many");
        if (full) {
            f.untar = seconds([&] { untarInto(mnt / untarFolder); });
            settle();
        }
        mount->stop();
        mount = mountIt();
        f.listing = seconds([&] { lsLong(mnt / "many"); });
    };
    if (!ourReads && (reads || listing)) measure(sshfs, sshfsMounted, "sshfs", [] {});

    // rclone mount with a full VFS cache; its remote control on loopback tells when its
    // uploads are done, so that the restart meets no backlog.
    const std::string rcAddress = "127.0.0.1:" + std::to_string(SshdFixture::freePort());
    const auto rcloneMounted = [&] { return rcloneMount(dir, port, key, rcAddress, served, mnt); };
    const auto waitRcloneUploads = [&](const fs::path& folder) {
        const auto deadline = Steady::now() + std::chrono::minutes(30);
        for (;;) {
            const std::string stats =
                SshdFixture::run("rclone rc --url 'http://" + rcAddress + "/' vfs/stats 2>/dev/null");
            const long long queued = statsCount(stats, "uploadsQueued");
            const long long running = statsCount(stats, "uploadsInProgress");
            if (queued < 0 || running < 0) throw std::runtime_error("rclone vfs/stats without upload counts: " + stats);
            if (queued == 0 && running == 0 && filesUnder(folder) == static_cast<size_t>(untarred)) return;
            if (Steady::now() > deadline) throw std::runtime_error("rclone uploads did not finish");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    if (!ourReads && (reads || listing))
        measure(rclone, rcloneMounted, "rclone", [&] { waitRcloneUploads(served / "rclone"); });

    const auto row = [&](const char* what, double Figures::*field) {
        std::printf("%-28s ours %8.3f s  sshfs %8.3f s  rclone %8.3f s  ratio vs sshfs %6.2fx  vs rclone %6.2fx\n", what,
                    ours.*field, sshfs.*field, rclone.*field, sshfs.*field / ours.*field, rclone.*field / ours.*field);
        std::fflush(stdout);
    };

    // Our clouds, connected as the application connects a server: one direct, and for
    // the listings at a distance one through the delay proxy (started first: every
    // mount of ours connects both).
    std::unique_ptr<Proxy> proxy;
    if (relisting) proxy = std::make_unique<Proxy>(proxyProgram, sshd.port(), delayMs);
    SFTPLogin login = sshd.rootLogin();
    login.folder = served.string();
    const CloudID cloud = testing::connectSFTPCloud(login, "Server");
    const fs::path ourTop = mnt / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
    fs::path slowTop;
    if (proxy) {
        SFTPLogin slow = login;
        slow.port = proxy->port();
        slowTop = mnt / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(testing::connectSFTPCloud(slow, "Slow"));
    }

    // Against sshfs alone: random reads of a cold file, and the first listings after a
    // remount at a distance.
    const auto extraCases = [&]() -> int {
        const auto ratioRow = [](const char* what, double ourSeconds, double sshfsSeconds) {
            std::printf("%-34s ours %8.3f s  sshfs %8.3f s  ratio vs sshfs %6.2fx\n", what, ourSeconds, sshfsSeconds,
                        sshfsSeconds / ourSeconds);
            std::fflush(stdout);
        };
        if (random) {
            double sshfsRandom = 0, ourRandom = 0;
            {
                auto mount = sshfsMounted();
                sshfsRandom = randomReads(mnt / "random.bin", mb << 20);
            }
            {
                OurMount m(mnt);
                ourRandom = randomReads(ourTop / "random.bin", mb << 20);
            }
            std::printf("random 4 KiB reads, queue depth 1, first %d of a cold file: ours %.0f IOPS, sshfs %.0f IOPS\n",
                        kRandomReads, kRandomReads / ourRandom, kRandomReads / sshfsRandom);
            ratioRow("random 4 KiB, first 200, cold", ourRandom, sshfsRandom);
        }
        if (!relisting) return 0;
        const std::string slowPort = std::to_string(proxy->port());
        double sshfsLs = 0, sshfsFind = 0, ourLs = 0, ourFind = 0;
        {
            auto mount = sshfsMount(slowPort, key, served, mnt);
            lsLong(mnt / "many");
        }
        {
            auto mount = sshfsMount(slowPort, key, served, mnt);
            sshfsLs = seconds([&] { lsLong(mnt / "many"); });
        }
        {
            auto mount = sshfsMount(slowPort, key, served, mnt);
            sshfsFind = seconds([&] { findAll(mnt / "many"); });
        }
        {
            OurMount m(mnt);
            lsLong(slowTop / "many");
        }
        {
            OurMount m(mnt);
            ourLs = seconds([&] { lsLong(slowTop / "many"); });
        }
        {
            OurMount m(mnt);
            ourFind = seconds([&] { findAll(slowTop / "many"); });
        }
        std::printf("first listings after a remount, %d ms each way (the folder listed in the run before):\n", delayMs);
        ratioRow("ls -l 10,000 after remount", ourLs, sshfsLs);
        ratioRow("find 10,000 after remount", ourFind, sshfsFind);
        std::printf("goals: random 4 KiB >= 0.5x sshfs, ls -l and find after remount >= 2x sshfs\n");
        return 0;
    };

    // The drive, last (its untar's uploads run on in the background), connected as the
    // application connects a server.
    if (reads || listing) {
        const fs::path& top = ourTop;
        {
            OurMount m(mnt);
            if (reads) {
                ours.cold = seconds([&] { readThrough(top / "big.bin"); });
                ours.warm = seconds([&] { readThrough(top / "big.bin"); });
            }
            if (listing) lsLong(top / "many");
        }
        if (reads) {
            row("cold sequential read", &Figures::cold);
            row("warm re-read", &Figures::warm);
        }
        if (!listing) return extraCases();
        OurMount m(mnt);
        ours.listing = seconds([&] { lsLong(top / "many"); });
        row("ls -l 10,000 after restart", &Figures::listing);
        if (!full) return extraCases();
        ours.untar = seconds([&] { untarInto(top / "ours"); });
        row(("untar " + std::to_string(untarred) + " small files").c_str(), &Figures::untar);
        // Not measured: every file, case variants included, must reach the server.
        const auto deadline = Steady::now() + std::chrono::minutes(10);
        while (filesUnder(served / "ours") < static_cast<size_t>(untarred) && Steady::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t landed = filesUnder(served / "ours");
        std::printf("untar landed on the server: %zu of %d files\n", landed, untarred);
        if (landed < static_cast<size_t>(untarred)) return 1;
    }

    if (reads || listing) std::printf("goals: cold read >= 1.2x both, listing after restart >= 10x rclone\n");
    return extraCases();
}

int main() {
    // Caught here so that every mount and child is undone on the way out.
    try {
        return runBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sftp mount bench: %s\n", e.what());
        return 1;
    }
}
