// The daemon's memory under a burst of writes, against `rclone mount` (sftp remote,
// --vfs-cache-mode full) on the same private sshd: resident memory idle after the
// mount, right after 16 writers wrote 100 files each (1,600 files of 64 KiB), and
// idle again once the uploads are done and the drive has been left alone for a while.
// Both run as the daemons they are: the mount program (tarveldrive-fs, settings,
// stores and cache in a private TARVELDRIVE_HOME, the login in the secret store: run
// under scripts/with-test-services.sh) and `rclone mount --daemon`. Prints MiB and
// ours over rclone's (below 1: we hold less). MEMORY_BENCH_IDLE sets the idle wait in
// seconds (30). Needs /dev/fuse, root (the private sshd) and rclone.
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using testing::SshdFixture;
using Steady = std::chrono::steady_clock;

constexpr int kWriters = 16;
constexpr int kFilesEach = 100;
constexpr size_t kFileBytes = 64 * 1024;

// Runs a program (argv, no shell) to its end; its exit code.
int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The process serving `mountPoint`: the one whose command line names it and `program`.
pid_t daemonOf(const std::string& program, const fs::path& mountPoint) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), {});
        if (cmd.find(program) != std::string::npos && cmd.find(mountPoint.string() + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Resident memory in MiB.
double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    throw std::runtime_error("no resident size for " + std::to_string(pid));
}

size_t filesUnder(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && it->file_size(ec) == kFileBytes) ++n;
    return n;
}

void waitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = Steady::now() + std::chrono::minutes(20);
    while (!done()) {
        if (Steady::now() > deadline) throw std::runtime_error(std::string(what) + " did not happen");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void writeLoad(const fs::path& folder) {
    const std::string bytes(kFileBytes, 'm');
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        fs::create_directories(folder / ("w" + std::to_string(w)));
        writers.emplace_back([&, w] {
            for (int f = 0; f < kFilesEach; ++f)
                std::ofstream(folder / ("w" + std::to_string(w)) / ("f" + std::to_string(f) + ".bin"), std::ios::binary)
                    << bytes;
        });
    }
    for (auto& t : writers) t.join();
}

struct Figures {
    double idle = 0, loaded = 0, idleAgain = 0;
};

// One daemon through the three moments. `mount` mounts and answers the daemon's id;
// the load goes to `folder` in the mount and lands in `landed` on the server.
Figures measure(const std::function<pid_t()>& mount, const fs::path& mountPoint, const fs::path& folder,
                const fs::path& landed, int idleSeconds) {
    const pid_t pid = mount();
    if (pid <= 0) throw std::runtime_error("no daemon serves " + mountPoint.string());
    Figures f;
    fs::create_directories(folder);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    f.idle = residentMiB(pid);
    writeLoad(folder);
    f.loaded = residentMiB(pid);
    waitFor([&] { return filesUnder(landed) == size_t(kWriters) * kFilesEach; }, "the uploads");
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    f.idleAgain = residentMiB(pid);
    runProgram({"fusermount3", "-u", "-z", mountPoint.string()});
    for (int i = 0; i < 600 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return f;
}

int runBench() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("memory bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    const int idleSeconds = std::getenv("MEMORY_BENCH_IDLE") ? std::atoi(std::getenv("MEMORY_BENCH_IDLE")) : 30;
    if (idleSeconds < 1 || idleSeconds > 3600) {
        std::fprintf(stderr, "memory bench: MEMORY_BENCH_IDLE out of range\n");
        return 2;
    }
    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path served = dir / "served";
    const fs::path mnt = dir / "mnt";
    if (const char* state = std::getenv("MEMORY_BENCH_STATE")) std::ofstream(fs::path(state) / "folder") << dir.string();
    fs::create_directories(served);
    fs::create_directories(mnt);
    ::setenv("TARVELDRIVE_HOME", (dir / "home").c_str(), 1);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "resource");
    std::printf("%d writers x %d files of %zu KiB; idle waits %d s\n", kWriters, kFilesEach, kFileBytes / 1024,
                idleSeconds);
    std::fflush(stdout);

    const std::string key = (dir / "root_ed25519").string();
    const std::string port = std::to_string(sshd.port());
    std::ofstream(dir / "rclone.conf").flush();
    const Figures rclone = measure(
        [&] {
            if (runProgram({"rclone", "mount", "--daemon", "--config", (dir / "rclone.conf").string(), "--cache-dir",
                            (dir / "rclone-cache").string(), "--vfs-cache-mode", "full", "--sftp-host", "127.0.0.1",
                            "--sftp-port", port, "--sftp-user", "root", "--sftp-key-file", key,
                            "--sftp-disable-hashcheck", "--log-file", (dir / "rclone.log").string(),
                            ":sftp:" + served.string(), mnt.string()}) != 0)
                throw std::runtime_error("rclone did not mount");
            return daemonOf("rclone", mnt);
        },
        mnt, mnt / "rclone", served / "rclone", idleSeconds);

    SFTPLogin login = sshd.rootLogin();
    login.folder = served.string();
    const CloudID cloud = testing::connectSFTPCloud(login, "Server");
    const fs::path top = mnt / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
    const Figures ours = measure(
        [&] {
            if (runProgram({TD_FS_PROGRAM, (dir / "resource").string(), mnt.string()}) != 0)
                throw std::runtime_error("tarveldrive-fs did not mount");
            return daemonOf(fs::path(TD_FS_PROGRAM).filename().string(), mnt);
        },
        mnt, top / "ours", served / "ours", idleSeconds);

    std::printf("daemon resident memory, MiB (ratio = ours / rclone mount: below 1 holds less)\n");
    const auto row = [](const char* what, double mine, double theirs) {
        std::printf("  %-26s ours %8.1f  rclone %8.1f  ratio %5.2fx\n", what, mine, theirs, mine / theirs);
    };
    row("idle after the mount", ours.idle, rclone.idle);
    row("after 1,600 files", ours.loaded, rclone.loaded);
    row("idle again", ours.idleAgain, rclone.idleAgain);
    std::printf("  ours idle again / idle at start: %.2fx   goal <= 1.3x\n", ours.idleAgain / ours.idle);
    return 0;
}

}  // namespace

int main() {
    try {
        return runBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "memory bench: %s\n", e.what());
        return 1;
    }
}
