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
// Needs /dev/fuse, root (the private sshd), sshfs and rclone.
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
    if (only && mode != "listing" && mode != "reads" && mode != "our-reads") {
        std::fprintf(stderr, "sftp mount bench: SFTP_MOUNT_BENCH_ONLY is \"reads\", \"our-reads\" or \"listing\"\n");
        return 2;
    }
    const bool full = !only;
    const bool ourReads = mode == "our-reads";
    const bool reads = full || ourReads || mode == "reads";
    const bool listing = full || mode == "listing";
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
    else if (reads)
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
    if (!ourReads) measure(sshfs, sshfsMounted, "sshfs", [] {});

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
    if (!ourReads) measure(rclone, rcloneMounted, "rclone", [&] { waitRcloneUploads(served / "rclone"); });

    const auto row = [&](const char* what, double Figures::*field) {
        std::printf("%-28s ours %8.3f s  sshfs %8.3f s  rclone %8.3f s  ratio vs sshfs %6.2fx  vs rclone %6.2fx\n", what,
                    ours.*field, sshfs.*field, rclone.*field, sshfs.*field / ours.*field, rclone.*field / ours.*field);
        std::fflush(stdout);
    };

    // The drive, last (its untar's uploads run on in the background), connected as the
    // application connects a server.
    {
        SFTPLogin login = sshd.rootLogin();
        login.folder = served.string();
        const CloudID cloud = testing::connectSFTPCloud(login, "Server");
        const fs::path top = mnt / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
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
        if (!listing) return 0;
        OurMount m(mnt);
        ours.listing = seconds([&] { lsLong(top / "many"); });
        row("ls -l 10,000 after restart", &Figures::listing);
        if (!full) return 0;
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

    std::printf("goals: cold read >= 1.2x both, listing after restart >= 10x rclone\n");
    return 0;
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
