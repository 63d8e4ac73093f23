// The write path and first listings of the mounted drive over an SFTP cloud against
// sshfs and `rclone mount` (sftp remote, --vfs-cache-mode full), all on one private
// sshd, in interleaved rounds (sshfs, rclone, ours in each round). Each row is the
// median over the rounds, as seconds and as the best reference's time over ours
// (1.00x = as fast, above 1 faster):
//   copy in: `cp` of one big local file onto the mount, until the server holds every
//     byte (also when `cp` returned);
//   untar few / many: untar of small files (WRITEPATH_FEW, 1000; WRITEPATH_FILES, 5000),
//     until every file is on the server (also when tar returned);
//   ls -l / find: of a 10,000-entry folder never listed before, right after mounting,
//     through a proxy adding WRITEPATH_DELAY_MS (25) each way; and again of a folder
//     listed once in an earlier mount, right after mounting again (what a restart
//     meets: ours may answer from its store, the others have nothing kept);
//   peak memory of each file system during the round (ours: this process, whose heap
//     and idle trim are set up as the mount program sets up its own);
//   syncs: once, ours alone, the untar of the few files until landed, counted: durable
//     syncs (fsync, fdatasync) per file (perf), opens of the settings file and of the
//     notices per file, and failed unlinks (strace, in a second untar).
// WRITEPATH_MB sets the big file (1024 MiB), WRITEPATH_ROUNDS the rounds (3),
// WRITEPATH_PROXY the delay proxy program (bench/reads/DelayProxy.cpp), WRITEPATH_ONLY
// the parts to run (a comma list of copy, untar, listing, syncs; all by default),
// WRITEPATH_SYSTEMS the systems (a comma list of sshfs, rclone, ours; all). With
// WRITEPATH_STATE set, the work folder is written there so that the calling script
// can unmount and remove it if the bench dies. Needs /dev/fuse, root, sshfs, rclone
// (and perf and strace for the syncs).
#include "DelayProxyChild.h"
#include "MountTimings.h"
#include "ReferenceMounts.h"
#include "TracedSyscalls.h"

#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using namespace tarvel::bench;
using testing::SshdFixture;
using Steady = std::chrono::steady_clock;

constexpr int kListed = 10000;

int setting(const char* name, int fallback, int low, int high) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : fallback;
    if (n < low || n > high) throw std::runtime_error(std::string(name) + " out of range");
    return n;
}

// Peak resident memory of a process in KiB (VmHWM), 0 when unknown.
long peakKiB(pid_t pid) {
    std::ifstream in("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Waits until `done` holds (polling; the bench's own waits, not a test's).
void waitFor(const std::function<bool()>& done, const char* what) {
    const auto deadline = Steady::now() + std::chrono::minutes(30);
    while (!done()) {
        if (Steady::now() > deadline) throw std::runtime_error(std::string(what) + " did not finish");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool hiddenUploads(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().ends_with(".tarveldrive-upload")) return true;
    return false;
}

struct Round {
    double cpReturned = 0, copy = 0, fewReturned = 0, few = 0, manyReturned = 0, many = 0, ls = 0, find = 0;
    double lsAgain = 0, findAgain = 0;  // after a remount, the folder listed in the mount before
    long peak = 0;
};

// Whether the comma list in `variable` (else `all`) names `name`.
bool listed(const char* variable, const std::string& all, const std::string& name) {
    const std::string list = std::getenv(variable) ? std::getenv(variable) : all;
    return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int runBench() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("write path bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    const int mb = setting("WRITEPATH_MB", 1024, 1, 1 << 20);
    const int few = setting("WRITEPATH_FEW", 1000, 1, 1000000);
    const int many = setting("WRITEPATH_FILES", 5000, 1, 1000000);
    const int rounds = setting("WRITEPATH_ROUNDS", 3, 1, 20);
    const int delay = setting("WRITEPATH_DELAY_MS", 25, 0, 1000);
    const char* proxyProgram = std::getenv("WRITEPATH_PROXY");
    const auto runs = [](const std::string& part) {
        return listed("WRITEPATH_ONLY", "copy,untar,listing,syncs", part);
    };
    if (!proxyProgram) throw std::runtime_error("WRITEPATH_PROXY names no delay proxy");

    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path served = dir / "served";
    const fs::path mnt = dir / "mnt";
    if (const char* state = std::getenv("WRITEPATH_STATE")) std::ofstream(fs::path(state) / "folder") << dir.string();
    fs::create_directories(served);
    fs::create_directories(mnt);
    fs::create_directories(dir / "home");
    ::setenv("TARVELDRIVE_HOME", (dir / "home").c_str(), 1);

    if (runs("copy"))
        sh("head -c " + std::to_string(int64_t(mb) << 20) + " /dev/urandom > '" + (dir / "big.bin").string() + "'");
    const auto tarball = [&](const std::string& name, int files) {
        const fs::path tree = dir / ("tree-" + name);
        for (int i = 0; i < files; ++i) {
            const fs::path folder = tree / ("d" + std::to_string(i / 100));
            if (i % 100 == 0) fs::create_directories(folder);
            std::ofstream(folder / ("small " + std::to_string(i) + ".txt"))
                << std::string(static_cast<size_t>(200 + i % 3000), 'a' + i % 26);
        }
        sh("tar -cf '" + (dir / (name + ".tar")).string() + "' -C '" + tree.string() + "' .");
    };
    if (runs("untar") || runs("syncs")) tarball("few", few);
    if (runs("untar")) tarball("many", many);
    fs::create_directories(dir / "listed");
    if (runs("listing"))
        for (int i = 0; i < kListed; ++i) std::ofstream(dir / "listed" / ("Document " + std::to_string(i) + ".pdf")) << "x";
    // A folder of its own for each listing: every one is a first listing.
    const auto listedFolder = [&](const std::string& name) {
        sh("cp -al '" + (dir / "listed").string() + "' '" + (served / name).string() + "'");
        return name;
    };
    std::printf("big file %d MiB, untar %d and %d files, listing %d entries at %d ms each way, %d rounds\n", mb, few,
                many, kListed, delay, rounds);
    std::fflush(stdout);

    const std::string key = (dir / "root_ed25519").string();
    const std::string port = std::to_string(sshd.port());
    Proxy proxy(proxyProgram, sshd.port(), delay);
    const std::string slowPort = std::to_string(proxy.port());
    const std::string rcAddress = "127.0.0.1:" + std::to_string(SshdFixture::freePort());

    // Our cloud, once through the proxy and once direct, as the application connects a
    // server; each mount serves both, and each step uses the one it needs.
    SFTPLogin direct = sshd.rootLogin();
    direct.folder = served.string();
    const CloudID fast = testing::connectSFTPCloud(direct, "Server");
    SFTPLogin delayed = direct;
    delayed.port = proxy.port();
    const CloudID slow = testing::connectSFTPCloud(delayed, "Slow");
    const Settings settings = Settings::forAppGroup(Paths::bundleAppGroup());
    const std::string fastTop = settings.folderName(fast);
    const std::string slowTop = settings.folderName(slow);

    // Each system: `mount(slow)` mounts it (through the proxy or not) and returns its
    // process id (0: this process) and where the server's folder shows on the mount;
    // `idle` waits until its uploads are done.
    struct System {
        const char* name;
        std::function<std::pair<std::unique_ptr<Child>, fs::path>(bool)> mount;
        std::function<void()> idle;
    };
    std::unique_ptr<OurMount> ours;
    const std::vector<System> systems = {
        {"sshfs",
         [&](bool delayedMount) {
             return std::make_pair(sshfsMount(delayedMount ? slowPort : port, key, served, mnt), mnt);
         },
         [] {}},
        {"rclone",
         [&](bool delayedMount) {
             return std::make_pair(rcloneMount(dir, delayedMount ? slowPort : port, key, rcAddress, served, mnt), mnt);
         },
         [&] {
             waitFor(
                 [&] {
                     const std::string stats =
                         SshdFixture::run("rclone rc --url 'http://" + rcAddress + "/' vfs/stats 2>/dev/null");
                     return statsCount(stats, "uploadsQueued") == 0 && statsCount(stats, "uploadsInProgress") == 0;
                 },
                 "rclone's uploads");
         }},
        {"ours",
         [&](bool delayedMount) {
             ours = std::make_unique<OurMount>(mnt);
             return std::make_pair(std::unique_ptr<Child>(), mnt / (delayedMount ? slowTop : fastTop));
         },
         [&] { waitFor([&] { return !hiddenUploads(served); }, "our uploads"); }},
    };

    // Ours alone, counted, on a fresh drive (a later start would retire the earlier
    // rounds' copies meanwhile): what each new file costs besides its upload.
    std::optional<SyscallCounts> traces;
    if (runs("syncs") && listed("WRITEPATH_SYSTEMS", "sshfs,rclone,ours", "ours")) {
        ours = std::make_unique<OurMount>(mnt);
        const auto untarInto = [&](const std::string& name) {
            return [&, name] {
                const fs::path into = mnt / fastTop / name;
                fs::create_directories(into);
                sh("tar -xf '" + (dir / "few.tar").string() + "' -C '" + into.string() + "'");
                waitFor([&] { return filesUnder(served / name) == size_t(few); }, "the traced untar");
                waitFor([&] { return !hiddenUploads(served); }, "our uploads");
            };
        };
        traces = countedFileCalls(dir, untarInto("untar-straced"));
        traces->syncs = countedSyncs(dir, untarInto("untar-counted"));
        ours.reset();
    }

    std::map<std::string, std::vector<Round>> results;
    for (int round = 0; round < rounds; ++round) {
        for (const System& system : systems) {
            if (!listed("WRITEPATH_SYSTEMS", "sshfs,rclone,ours", system.name)) continue;
            Round r;
            const std::string tag = std::string(system.name) + std::to_string(round);
            if (runs("copy") || runs("untar")) {
                auto [child, top] = system.mount(false);
                const fs::path copied = served / ("big-" + tag + ".bin");
                if (runs("copy")) {
                    const auto start = Steady::now();
                    sh("cp '" + (dir / "big.bin").string() + "' '" + (top / copied.filename()).string() + "'");
                    r.cpReturned = std::chrono::duration<double>(Steady::now() - start).count();
                    waitFor(
                        [&] {
                            std::error_code ec;
                            return fs::file_size(copied, ec) == uint64_t(mb) << 20 && !hiddenUploads(served);
                        },
                        "the copy");
                    system.idle();
                    r.copy = std::chrono::duration<double>(Steady::now() - start).count();
                    fs::remove(copied);
                }
                const auto untar = [&](const std::string& name, int files, double& returned) {
                    const fs::path into = top / ("untar-" + name + "-" + tag);
                    const auto start = Steady::now();
                    return seconds([&] {
                        fs::create_directories(into);
                        sh("tar -xf '" + (dir / (name + ".tar")).string() + "' -C '" + into.string() + "'");
                        returned = std::chrono::duration<double>(Steady::now() - start).count();
                        waitFor([&] { return filesUnder(served / into.filename()) == size_t(files); }, "the untar");
                        system.idle();
                    });
                };
                if (runs("untar")) {
                    r.few = untar("few", few, r.fewReturned);
                    r.many = untar("many", many, r.manyReturned);
                }
                r.peak = peakKiB(child ? child->pid() : 0);
                child.reset();
                ours.reset();
            }
            if (runs("listing")) {
                const std::string name = listedFolder("ls-" + tag);
                auto [child, top] = system.mount(true);
                r.ls = seconds([&] { lsLong(top / name); });
                child.reset();
                ours.reset();
            }
            if (runs("listing")) {
                const std::string name = listedFolder("find-" + tag);
                auto [child, top] = system.mount(true);
                r.find = seconds([&] { sh("find '" + (top / name).string() + "' > /dev/null"); });
                child.reset();
                ours.reset();
            }
            // Listed once, then mounted again: the first listing after a restart.
            const auto afterRemount = [&](const std::string& prefix, const std::function<void(const fs::path&)>& list) {
                const std::string name = listedFolder(prefix + tag);
                {
                    auto [child, top] = system.mount(true);
                    list(top / name);
                    child.reset();
                    ours.reset();
                }
                auto [child, top] = system.mount(true);
                const double took = seconds([&] { list(top / name); });
                child.reset();
                ours.reset();
                return took;
            };
            if (runs("listing")) {
                r.lsAgain = afterRemount("ls-again-", [](const fs::path& folder) { lsLong(folder); });
                r.findAgain = afterRemount("find-again-", [](const fs::path& folder) {
                    sh("find '" + folder.string() + "' > /dev/null");
                });
            }
            results[system.name].push_back(r);
        }
    }


    const auto row = [&](const char* what, double Round::*field) {
        std::map<std::string, double> m;
        for (auto& [name, list] : results) {
            std::vector<double> v;
            for (const Round& r : list) v.push_back(r.*field);
            m[name] = median(v);
        }
        if (m.size() < 3) {  // some systems left out: their times only
            std::printf("%-34s", what);
            for (auto& [name, seconds] : m) std::printf("  %s %8.3f s", name.c_str(), seconds);
            std::printf("\n");
            return;
        }
        const double best = std::min(m["sshfs"], m["rclone"]);
        std::printf("%-34s ours %8.3f s  sshfs %8.3f s  rclone %8.3f s  best/ours %5.2fx  (sshfs/ours %5.2fx, rclone/ours %5.2fx)\n",
                    what, m["ours"], m["sshfs"], m["rclone"], best / m["ours"], m["sshfs"] / m["ours"],
                    m["rclone"] / m["ours"]);
    };
    if (runs("copy")) {
        row(("copy " + std::to_string(mb) + " MiB in, cp returned").c_str(), &Round::cpReturned);
        row(("copy " + std::to_string(mb) + " MiB in, until landed").c_str(), &Round::copy);
    }
    if (runs("untar")) {
        row(("untar " + std::to_string(few) + " files, tar returned").c_str(), &Round::fewReturned);
        row(("untar " + std::to_string(few) + " files, until landed").c_str(), &Round::few);
        row(("untar " + std::to_string(many) + " files, tar returned").c_str(), &Round::manyReturned);
        row(("untar " + std::to_string(many) + " files, until landed").c_str(), &Round::many);
    }
    if (runs("listing")) {
        row("ls -l 10,000, first listing", &Round::ls);
        row("find 10,000, first listing", &Round::find);
        row("ls -l 10,000, after a remount", &Round::lsAgain);
        row("find 10,000, after a remount", &Round::findAgain);
    }
    if (traces) {
        const double n = few;
        std::printf("per new file (untar %d, ours, until landed): %.2f durable syncs, %.2f opens of the settings, "
                    "%.2f of the notices, %.2f failed unlinks\n",
                    few, double(traces->syncs) / n, double(traces->settingsOpens) / n,
                    double(traces->noticeOpens) / n, double(traces->failedUnlinks) / n);
    }
    for (auto& [name, list] : results) {
        if (!runs("copy") && !runs("untar")) break;  // measured only there
        long peak = 0;
        for (const Round& r : list) peak = std::max(peak, r.peak);
        std::printf("peak memory %-6s %8.1f MB%s\n", name.c_str(), double(peak) / 1024,
                    name == "ours" ? " (the bench process, which serves the drive)" : "");
    }
    std::printf("goals: copy until landed within 1.25x of sshfs (0.8x); untars and first listings at least as fast "
                "as sshfs, listings after a remount twice as fast; at most two durable syncs per new file\n");
    return 0;
}

int main() {
    // This process serves the drive: its heap as the mount program sets it up, before
    // any thread.
    limitHeapArenas();
    // Caught here so that every mount and child is undone on the way out.
    try {
        return runBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write path bench: %s\n", e.what());
        return 1;
    }
}
