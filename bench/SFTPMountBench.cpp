// The mounted drive over an SFTP cloud against sshfs and `rclone mount` (sftp remote,
// --vfs-cache-mode full), all three on the same private sshd in one run: a cold
// sequential read of a big file (the first after the mount), a warm re-read, `ls -l`
// of a 10,000-entry folder after a restart (listed once before the restart), and an
// untar of 5,000 small files. Prints seconds and each reference's time over ours
// (2.00x = we take half the time). The drive is built as the mount program builds
// it (settings, stores and cache in a private TARVELDRIVE_HOME, the login in the
// secret store: run it under scripts/with-test-services.sh) and served in this
// process. SFTP_MOUNT_BENCH_MB sets the big file's size in MiB (1024).
// Needs /dev/fuse, root (the private sshd), sshfs and rclone.
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "filesystem/CoreBinding.h"
#include "filesystem/FuseAdapter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using testing::SshdFixture;
using Steady = std::chrono::steady_clock;

constexpr int kListed = 10000;
constexpr int kUntarred = 5000;

double seconds(const std::function<void()>& body) {
    const auto start = Steady::now();
    body();
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Bench-made paths only (temporary folders and fixed names): nothing from outside.
void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void readThrough(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// What `ls -l` does: readdir, then lstat of each entry.
size_t lsLong(const fs::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) throw std::runtime_error("cannot list " + folder.string());
    size_t n = 0;
    struct stat st{};
    while (dirent* e = ::readdir(d)) {
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
        ++n;
    }
    ::closedir(d);
    return n;
}

bool mounted(const fs::path& at) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + at.string() + " ") != std::string::npos) return true;
    return false;
}

void waitMounted(const fs::path& at) {
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (!mounted(at)) {
        if (Steady::now() > deadline) throw std::runtime_error("no mount at " + at.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void unmount(const fs::path& at) {
    std::system(("fusermount3 -u -z '" + at.string() + "' 2>/dev/null").c_str());
}

struct Figures {
    double cold = 0, warm = 0, listing = 0, untar = 0;
};

// The drive, served in this process as the mount program serves it.
class OurMount {
public:
    explicit OurMount(const fs::path& at) : point_(at) {
        const auto appGroup = Paths::bundleAppGroup();
        paths_ = std::make_unique<Paths>(Paths::forAppGroup(appGroup));
        clouds_ = std::make_unique<Clouds>(Settings::forAppGroup(appGroup), *paths_, makeCoreFactory(*paths_));
        clouds_->startAll();
        volume_ = std::make_unique<TarvelVolume>(*clouds_, TarvelVolume::LinkPlaces{at, at});
        adapter_ = std::make_unique<FuseAdapter>(*volume_, FuseAdapter::Options{});
        adapter_->mount(at);
        server_ = std::thread([this] { adapter_->run(); });
    }
    // Gives the uploads a minute (so the next system meets a quieter server); what is
    // left stays queued in the store, as at the mount program's exit.
    ~OurMount() {
        clouds_->flushAll(std::chrono::minutes(1));
        unmount(point_);
        server_.join();
        volume_->unmount(std::chrono::seconds(5));
        clouds_->stopAll();
        adapter_.reset();
        volume_.reset();
        clouds_.reset();
    }

private:
    fs::path point_;
    std::unique_ptr<Paths> paths_;
    std::unique_ptr<Clouds> clouds_;
    std::unique_ptr<TarvelVolume> volume_;
    std::unique_ptr<FuseAdapter> adapter_;
    std::thread server_;
};

}  // namespace

int main() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("sftp mount bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    const int64_t mb = std::getenv("SFTP_MOUNT_BENCH_MB") ? std::atoll(std::getenv("SFTP_MOUNT_BENCH_MB")) : 1024;
    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path served = dir / "served";
    const fs::path mnt = dir / "mnt";
    fs::create_directories(served / "many");
    fs::create_directories(mnt);
    ::setenv("TARVELDRIVE_HOME", (dir / "home").c_str(), 1);
    fs::create_directories(dir / "home");

    sh("head -c " + std::to_string(mb << 20) + " /dev/urandom > '" + (served / "big.bin").string() + "'");
    for (int i = 0; i < kListed; ++i) std::ofstream(served / "many" / ("Document " + std::to_string(i) + ".pdf")) << "x";
    fs::create_directories(dir / "tarball");
    for (int i = 0; i < kUntarred / 100; ++i) fs::create_directories(dir / "tarball" / ("d" + std::to_string(i)));
    for (int i = 0; i < kUntarred; ++i)
        std::ofstream(dir / "tarball" / ("d" + std::to_string(i / 100)) / ("small " + std::to_string(i) + ".txt"))
            << std::string(static_cast<size_t>(200 + i % 3000), 'a' + i % 26);
    sh("tar -cf '" + (dir / "small.tar").string() + "' -C '" + (dir / "tarball").string() + "' .");
    std::printf("big file %lld MiB, listing %d entries, untar %d files\n", static_cast<long long>(mb), kListed,
                kUntarred);
    std::fflush(stdout);

    const std::string key = (dir / "root_ed25519").string();
    const std::string port = std::to_string(sshd.port());
    const auto untarInto = [&](const fs::path& folder) {
        fs::create_directories(folder);
        sh("tar -xf '" + (dir / "small.tar").string() + "' -C '" + folder.string() + "'");
    };

    Figures ours, sshfs, rclone;

    // sshfs: no cache of its own across mounts.
    const std::string sshfsMount = "sshfs -p " + port + " -o IdentityFile='" + key +
                                   "',StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null root@127.0.0.1:'" +
                                   served.string() + "' '" + mnt.string() + "'";
    sh(sshfsMount);
    try {
        sshfs.cold = seconds([&] { readThrough(mnt / "big.bin"); });
        sshfs.warm = seconds([&] { readThrough(mnt / "big.bin"); });
        lsLong(mnt / "many");
        sshfs.untar = seconds([&] { untarInto(mnt / "sshfs"); });
        sh("fusermount3 -u '" + mnt.string() + "'");
        sh(sshfsMount);
        sshfs.listing = seconds([&] { lsLong(mnt / "many"); });
        sh("fusermount3 -u '" + mnt.string() + "'");
    } catch (...) {
        unmount(mnt);
        throw;
    }

    // rclone mount with a full VFS cache, started as its own process.
    fs::create_directories(dir / "rclone-cache");
    std::ofstream(dir / "rclone.conf").flush();
    const std::string rcloneMount =
        "rclone mount --config '" + (dir / "rclone.conf").string() + "' --cache-dir '" +
        (dir / "rclone-cache").string() + "' --vfs-cache-mode full --sftp-host 127.0.0.1 --sftp-port " + port +
        " --sftp-user root --sftp-key-file '" + key + "' ':sftp:" + served.string() + "' '" + mnt.string() +
        "' --log-file '" + (dir / "rclone.log").string() + "' & echo $! > '" + (dir / "rclone.pid").string() + "'";
    const auto startRclone = [&] {
        sh(rcloneMount);
        waitMounted(mnt);
    };
    const auto stopRclone = [&] {
        sh("fusermount3 -u '" + mnt.string() + "'");
        std::ifstream pidFile(dir / "rclone.pid");
        long pid = 0;
        pidFile >> pid;
        // Only the process this bench started, by its id.
        if (pid > 0) {
            for (int i = 0; i < 600 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    startRclone();
    try {
        rclone.cold = seconds([&] { readThrough(mnt / "big.bin"); });
        rclone.warm = seconds([&] { readThrough(mnt / "big.bin"); });
        lsLong(mnt / "many");
        rclone.untar = seconds([&] { untarInto(mnt / "rclone"); });
        stopRclone();
        startRclone();
        rclone.listing = seconds([&] { lsLong(mnt / "many"); });
        stopRclone();
    } catch (...) {
        unmount(mnt);
        throw;
    }

    const auto row = [&](const char* what, double Figures::*field) {
        std::printf("%-28s ours %8.3f s  sshfs %8.3f s  rclone %8.3f s  ratio vs sshfs %6.2fx  vs rclone %6.2fx\n", what,
                    ours.*field, sshfs.*field, rclone.*field, sshfs.*field / ours.*field, rclone.*field / ours.*field);
        std::fflush(stdout);
    };

    // The drive, last: its untar's uploads run on in the background.: connected like the application connects a server.
    {
        SFTPLogin login = sshd.rootLogin();
        login.folder = served.string();
        const CloudID cloud = testing::connectSFTPCloud(login, "Server");
        const fs::path top = mnt / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
        {
            OurMount m(mnt);
            ours.cold = seconds([&] { readThrough(top / "big.bin"); });
            ours.warm = seconds([&] { readThrough(top / "big.bin"); });
            lsLong(top / "many");
        }
        OurMount m(mnt);
        ours.listing = seconds([&] { lsLong(top / "many"); });
        row("cold sequential read", &Figures::cold);
        row("warm re-read", &Figures::warm);
        row("ls -l 10,000 after restart", &Figures::listing);
        ours.untar = seconds([&] { untarInto(top / "ours"); });
        row("untar 5,000 small files", &Figures::untar);
    }

    std::printf("goals: cold read >= 1.2x both, listing after restart >= 10x rclone\n");
    return 0;
}
