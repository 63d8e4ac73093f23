// The running application's cost during a lesson, on a real X server with its tray
// icon docked (inside tests/desktop/with-xvfb.sh --tray): `tarveldrive --autostart`
// with the local Google Drive mounted, first left alone with no lesson (the
// reference), then in the first lesson with the pointer still, then with the pointer
// moving across the screen (another process moves it about fifty times a second).
// Each phase: the CPU time and the wake-ups (context switches of every thread) of the
// application process over <seconds>.
//   usage: bench_LessonIdleBench <seconds>
// Prints "idle|lesson-still|lesson-moving <cpu s> <wake-ups>"; bench/run.d/lesson.sh
// turns them into ratios against the idle phase; with TD_BENCH_THREADS set, each
// phase's cost per thread goes to stderr. Needs /dev/fuse and root.
#include "NameCount.h"
#include "ProcessCost.h"
#include "CloudAccess/CloudID.h"
#include "FileSystem/GoogleCloudSetup.h"
#include "Platform/DefaultMountPoint.h"
#include "Tarveldrive/App/Program.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Steady = std::chrono::steady_clock;

using bench::Cost;

// Starts a program with fixed arguments (no outside input); its process id.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return child;
}

// Runs the X session's xdotool; its exit status.
int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const pid_t child = spawn(std::move(args));
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool logged(const fs::path& log, const std::string& what) {
    return testing::readFile(log).find(what) != std::string::npos;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int run(double seconds) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0 || !std::getenv("DISPLAY")) {
        std::printf("lesson bench: needs /dev/fuse, root and an X session, skipped\n");
        return 0;
    }
    char pattern[] = "/tmp/td-lessonbench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("TARVELDRIVE_HOME", home.c_str(), 1);
    testing::LocalGoogleCloud google(home / "config.json");
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + google.rootId(), true);
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);

    const fs::path drive = home / kDefaultMountFolderName;
    const fs::path log = dir / "app.log";
    std::vector<std::string> env = {"TARVELDRIVE_CONFIG=" + (home / "config.json").string(),
                                     "PATH=" + fs::path(TD_FS_PROGRAM).parent_path().string() + ":/usr/bin:/bin",
                                     std::string("DISPLAY=") + std::getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb"};
    testing::Program app(home, {"--autostart"}, log, env);
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "lesson bench: %s\n%s\n", why, testing::readFile(log).c_str());
        ::kill(app.pid(), SIGTERM);
        app.exitStatus();
        std::error_code gone;
        fs::remove_all(dir, gone);  // the daemon may still be closing its files
        return 1;
    };
    if (!waitFor([&] { return bench::nameCount(drive) >= 1 || !app.running(); }, std::chrono::seconds(120)) ||
        !app.running())
        return fail("the drive did not mount");
    xdotool({"mousemove", "700", "450"});
    // Start-up's own work (first listing, quota, the lesson offer's wait) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(20));

    const auto measure = [&](const char* name) {
        const bench::ThreadCosts before = bench::threadCostsOf(app.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const bench::ThreadCosts after = bench::threadCostsOf(app.pid());
        if (std::getenv("TD_BENCH_THREADS")) printThreadCosts(name, before, after);
        int ended = 0;
        const Cost spent = bench::spentBetween(before, after, &ended);
        if (ended) std::fprintf(stderr, "%s: %d threads ended meanwhile, their last stretch uncounted\n", name, ended);
        std::printf("%s %.4f %ld\n", name, spent.cpu, spent.wakeups);
        std::fflush(stdout);
    };
    measure("idle");

    xdotool({"key", "--clearmodifiers", "ctrl+alt+f"});
    if (!waitFor([] { return xdotool({"search", "--onlyvisible", "--name", "^tarvel drive palette$"}) == 0; },
                 std::chrono::seconds(30)))
        return fail("the palette did not open");
    xdotool({"type", "--delay", "20", "show me around"});
    xdotool({"key", "Return"});
    if (!waitFor([&] { return logged(log, "lesson started: basics"); }, std::chrono::seconds(30)))
        return fail("the lesson did not start");
    xdotool({"mousemove", "700", "450"});
    // The cat eases to the pointer and stops.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    measure("lesson-still");

    // Another process moves the pointer to and fro, about fifty steps a second.
    const pid_t mover = spawn({"sh", "-c",
                               "i=0; while :; do xdotool mousemove $((200 + i * 17 % 1000)) $((200 + i * 11 % 500)); "
                               "i=$((i + 1)); sleep 0.02; done"});
    if (mover < 0) return fail("the pointer could not be moved");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    measure("lesson-moving");
    ::kill(mover, SIGKILL);
    ::waitpid(mover, nullptr, 0);
    xdotool({"mousemove", "700", "450"});

    ::kill(app.pid(), SIGTERM);
    const std::optional<int> status = app.exitStatus();
    std::error_code gone;
    fs::remove_all(dir, gone);  // the daemon may still be closing its files
    if (status != 0) {
        std::fprintf(stderr, "lesson bench: the program ended with status %d\n", status.value_or(-1));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seconds>\n", argv[0]);
        return 2;
    }
    try {
        return run(std::stod(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lesson bench: %s\n", e.what());
        return 1;
    }
}
