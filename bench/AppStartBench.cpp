// The application's start and quit, with an SFTP cloud on a private sshd:
//   start  `tarveldrive --autostart` to the drive mounted and the first listing of the
//          cloud's files, against `rclone mount` and `sshfs` of the same files (start
//          to mounted to the first listing), each the median of a few runs;
//   quit   files written into the drive, then SIGTERM at once: the time to the
//          program's end against the 10 s limit, and whether every file reaches the
//          server after the next start (nothing lost).
// The application runs offscreen in a private TARVELDRIVE_HOME, the login in the
// secret store: run it under scripts/with-test-services.sh. With APP_START_BENCH_STATE
// set, the work folder is written there so the calling script can undo a mount left
// by a bench that died. Needs /dev/fuse, root (the private sshd), rclone and sshfs.
#include "NameCount.h"
#include "ReferenceMounts.h"

#include "Platform/DefaultMountPoint.h"
#include "SFTP/SFTPCloudSetup.h"
#include "Tarveldrive/App/Program.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using namespace tarvel::bench;
using testing::SshdFixture;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kServedFiles = 200;
constexpr int kQuitFiles = 50;

size_t listing(const fs::path& folder) { return nameCount(folder); }

template <class Predicate>
void waitFor(Predicate done, const char* what, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The application as the tests run it, with `tarveldrive-fs` found in PATH.
class App {
public:
    App(const fs::path& home, const fs::path& log)
        : program_(home, {"--autostart"}, log,
                   {"PATH=" + fs::path(TD_FS_PROGRAM).parent_path().string() + ":/usr/bin:/bin"}) {
        if (program_.pid() <= 0) throw std::runtime_error("cannot start the application");
    }
    // SIGTERM, then the seconds until the program ended.
    double quit() {
        const auto start = Steady::now();
        ::kill(program_.pid(), SIGTERM);
        const std::optional<int> status = program_.exitStatus();
        if (status != 0)
            throw std::runtime_error("the application did not end cleanly (status " +
                                     (status ? std::to_string(*status) : std::string("none")) + ")");
        return std::chrono::duration<double>(Steady::now() - start).count();
    }

private:
    testing::Program program_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int runBench() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("app start bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path served = dir / "served";
    const fs::path home = dir / "home";
    const fs::path mnt = dir / "mnt";
    if (const char* state = std::getenv("APP_START_BENCH_STATE")) std::ofstream(fs::path(state) / "folder") << dir.string();
    fs::create_directories(served);
    fs::create_directories(home);
    fs::create_directories(mnt);
    for (int i = 0; i < kServedFiles; ++i) std::ofstream(served / ("Document " + std::to_string(i) + ".pdf")) << "x";
    ::setenv("TARVELDRIVE_HOME", home.c_str(), 1);

    // rclone mount: start to mounted to the first listing of the files.
    const std::string key = (dir / "root_ed25519").string();
    std::ofstream(dir / "rclone.conf").flush();
    std::vector<double> rclone;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Steady::now();
        Child mount({"rclone", "mount", "--config", (dir / "rclone.conf").string(), "--cache-dir",
                     (dir / "rclone-cache").string(), "--sftp-host", "127.0.0.1", "--sftp-port",
                     std::to_string(sshd.port()), "--sftp-user", "root", "--sftp-key-file", key,
                     ":sftp:" + served.string(), mnt.string()},
                    mnt);
        waitFor([&] { return listing(mnt) == kServedFiles; }, "rclone's listing");
        rclone.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    }

    // sshfs: start to mounted to the first listing, the same way.
    std::vector<double> sshfs;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Steady::now();
        auto mount = sshfsMount(std::to_string(sshd.port()), key, served, mnt);
        waitFor([&] { return listing(mnt) == kServedFiles; }, "sshfs's listing");
        sshfs.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    }

    // Ours: the cloud connected as the application connects a server, set up.
    SFTPLogin login = sshd.rootLogin();
    login.folder = served.string();
    const CloudID cloud = testing::connectSFTPCloud(login, "Server");
    app::Defaults::standard().set("onboarded", true);
    const fs::path drive = home / kDefaultMountFolderName;
    const fs::path top = drive / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
    const fs::path log = dir / "app.log";
    std::vector<double> ours, quits;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Steady::now();
        App app(home, log);
        waitFor([&] { return listing(top) == kServedFiles; }, "the application's listing");
        ours.push_back(std::chrono::duration<double>(Steady::now() - start).count());
        quits.push_back(app.quit());
        if (mounted(drive)) throw std::runtime_error("the quit left the drive mounted");
    }
    const double r = median(rclone), f = median(sshfs), o = median(ours);
    std::printf("start to listing of %d files (median of %d): ours %.3f s, rclone mount %.3f s, sshfs %.3f s; "
                "ratio rclone/ours %.2fx, sshfs/ours %.2fx\n",
                kServedFiles, kRuns, o, r, f, r / o, f / o);
    std::printf("quit with nothing pending (median): %.3f s; ratio against the 10 s limit %.3f\n", median(quits),
                median(quits) / 10.0);
    std::fflush(stdout);

    // Quit with pending uploads: the files are written, the quit comes at once.
    double quit = 0;
    {
        App app(home, log);
        waitFor([&] { return listing(top) == kServedFiles; }, "the application's listing");
        fs::create_directories(top / "unsent");
        for (int i = 0; i < kQuitFiles; ++i)
            std::ofstream(top / "unsent" / ("note " + std::to_string(i) + ".txt")) << std::string(100000, 'a' + i % 26);
        quit = app.quit();
    }
    const size_t atQuit = listing(served / "unsent");
    double resumed = 0;
    {
        const auto start = Steady::now();
        App app(home, log);
        waitFor([&] { return listing(served / "unsent") == kQuitFiles; }, "the uploads after the restart",
                std::chrono::seconds(600));
        resumed = std::chrono::duration<double>(Steady::now() - start).count();
        app.quit();
    }
    std::printf("quit with %d uploads pending: %.3f s; ratio against the 10 s limit %.3f; on the server at the quit "
                "%zu, after the next start %d (all, %.3f s after it)\n",
                kQuitFiles, quit, quit / 10.0, atQuit, kQuitFiles, resumed);
    std::printf("goals: start ratio above 1 (ours faster), quit ratios at most 1, no upload lost\n");
    return quit <= 10.0 ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return runBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app start bench: %s\n", e.what());
        return 1;
    }
}
