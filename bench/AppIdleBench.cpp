// The running application's idle cost: `tarveldrive --autostart` with three clouds
// connected and mounted (Google Drive and Dropbox on their local servers, SFTP on a
// private sshd), left alone; the CPU time and the wake-ups (context switches of every
// thread) of the application process and of the mount program's daemon
// (`tarveldrive-fs`) over a window, against an idle Qt window (bench/idle), measured
// over the same window. Then the same while an upload runs (the server answers late,
// so it lasts the whole window): the tray's syncing frames are the one thing that
// should add to it. Then with ten uploads waiting, the upload pill up through them all
// (checked on the X server).
//   usage: bench_AppIdleBench <seconds>
// With DISPLAY set (inside tests/desktop/with-xvfb.sh --tray) the programs run on the
// X server with the tray icon docked; otherwise offscreen.
// Prints, as each window ends, "idle|syncing|pill <cpu s> <wake-ups>" (the application),
// "idle-fs|syncing-fs|pill-fs <cpu s> <wake-ups>" (the daemon) and
// "reference|reference-syncing|reference-pill <cpu s> <wake-ups>" (the idle window);
// bench/run.d/appidle.sh turns them into ratios. With TD_BENCH_THREADS set, each
// window's cost per thread goes to stderr. Run under scripts/with-test-services.sh (the
// logins are in the secret store). Needs /dev/fuse and root (the private sshd).
#include "NameCount.h"
#include "ProcessCost.h"
#include "FileSystem/GoogleCloudSetup.h"
#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "CloudAccess/TDConfig.h"
#include "Dropbox/DropboxClient.h"
#include "Platform/DefaultMountPoint.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/App/Program.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "fakes/FakeDropbox.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Steady = std::chrono::steady_clock;

using bench::Cost;

// A Dropbox account on the local server, signed in and set up without encryption.
void connectDropbox(testing::FakeDropbox& server) {
    const std::string email = "me@example.com";
    Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    paths.createDirectories();
    CloudSessions::auth(CloudID::dropbox, TDConfig::fromMainBundle(), std::chrono::seconds(0), paths.secretsDir())
        ->commit(SignedIn{email, "local-refresh", "fake-access-token", SignedIn::farFuture()});
    auto store = std::make_shared<MetadataStore>(paths.dbURL(CloudID::dropbox));
    DropboxClient::Options o;
    o.apiHost = server.apiURL();
    o.contentHost = server.contentURL();
    auto client = std::make_shared<DropboxClient>(
        HttpSession::shared(), [](bool) { return std::string("fake-access-token"); },
        [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, store, o);
    AccountBootstrap boot(client, store, std::make_shared<Keychain>("com.tarveldrive", std::nullopt, paths.secretsDir()),
                          CloudID::dropbox);
    boot.discover(email, {});
    boot.chooseNoEncryption();
    app::Defaults::standard().set("encryptionChosen." + CloudID::dropbox.key() + "." + store->account()->rootId, true);
}

// Whether the upload pill's window is on the X server's screen.
bool pillShown() {
    FILE* pipe = ::popen("xdotool search --onlyvisible --name '^tarvel drive uploads$' 2>/dev/null", "r");
    if (!pipe) return false;
    char line[64];
    const bool found = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return found;
}

// The mount program's daemon serving `mountPoint`: the process named tarveldrive-fs
// whose arguments end with the mount point; -1 when there is none.
pid_t fsDaemonOf(const fs::path& mountPoint) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "tarveldrive-fs") continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        while (!args.empty() && args.back() == '\0') args.pop_back();
        const std::string last = args.substr(args.rfind('\0') == std::string::npos ? 0 : args.rfind('\0') + 1);
        if (fs::path(last) == mountPoint) return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

// The idle Qt window, on the same display as the application.
pid_t startIdleWindow(const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    if (!std::getenv("DISPLAY")) all.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TD_IDLE_WINDOW;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("the idle window did not start");
    return pid;
}

int run(double seconds) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::geteuid() != 0) {
        std::printf("app idle bench: needs /dev/fuse and root, skipped\n");
        return 0;
    }
    testing::SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const fs::path home = dir / "home";
    const fs::path served = dir / "served";
    fs::create_directories(home);
    fs::create_directories(served);
    ::setenv("TARVELDRIVE_HOME", home.c_str(), 1);

    testing::LocalGoogleCloud google(home / "config.json");
    testing::FakeDropbox dropbox;
    // One configuration for both local servers.
    nlohmann::json config = nlohmann::json::parse(std::ifstream(home / "config.json"));
    config["TDDropboxAPIURL"] = dropbox.apiURL();
    config["TDDropboxContentURL"] = dropbox.contentURL();
    config["TDDropboxWebURL"] = dropbox.apiURL();
    std::ofstream(home / "config.json") << config.dump();
    connectDropbox(dropbox);
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + google.rootId(), true);
    SFTPLogin login = sshd.rootLogin();
    login.folder = served.string();
    testing::connectSFTPCloud(login, "Server");
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);

    const fs::path drive = home / kDefaultMountFolderName;
    const fs::path log = dir / "app.log";
    std::vector<std::string> env = {"TARVELDRIVE_CONFIG=" + (home / "config.json").string(),
                                     "PATH=" + fs::path(TD_FS_PROGRAM).parent_path().string() + ":/usr/bin:/bin"};
    if (const char* display = std::getenv("DISPLAY")) {
        env.push_back(std::string("DISPLAY=") + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    testing::Program app(home, {"--autostart"}, log, env);
    const auto deadline = Steady::now() + std::chrono::seconds(120);
    while (bench::nameCount(drive) < 3) {
        if (Steady::now() > deadline || !app.running()) {
            std::fprintf(stderr, "app idle bench: the three clouds did not mount\n%s\n", testing::readFile(log).c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const pid_t fsDaemon = fsDaemonOf(drive);
    if (fsDaemon < 0) {
        std::fprintf(stderr, "app idle bench: no tarveldrive-fs serves %s\n", drive.c_str());
        return 1;
    }
    const pid_t window = startIdleWindow(env);
    struct Ends {
        pid_t pid;
        ~Ends() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } windowEnds{window};
    // Start-up's own work (first listings, quota, housekeeping) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(20));

    // The application, its daemon and the idle window, over the same window.
    auto measure = [&](const std::string& name, const char* referenceName) {
        using bench::threadCostsOf;
        const bench::ThreadCosts app0 = threadCostsOf(app.pid()), fs0 = threadCostsOf(fsDaemon),
                                 ref0 = threadCostsOf(window);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const bench::ThreadCosts app1 = threadCostsOf(app.pid()), fs1 = threadCostsOf(fsDaemon),
                                 ref1 = threadCostsOf(window);
        if (std::getenv("TD_BENCH_THREADS")) {
            printThreadCosts(name.c_str(), app0, app1);
            printThreadCosts((name + "-fs").c_str(), fs0, fs1);
        }
        const Cost a = bench::spentBetween(app0, app1), f = bench::spentBetween(fs0, fs1),
                   r = bench::spentBetween(ref0, ref1);
        std::printf("%s %.4f %ld\n", name.c_str(), a.cpu, a.wakeups);
        std::printf("%s-fs %.4f %ld\n", name.c_str(), f.cpu, f.wakeups);
        std::printf("%s %.4f %ld\n", referenceName, r.cpu, r.wakeups);
        std::fflush(stdout);
    };
    measure("idle", "reference");
    bool stillMounted = bench::nameCount(drive) == 3;

    // Syncing: one upload that the server keeps waiting for longer than the window.
    google.server().setLatency(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds + 60)));
    const fs::path googleFolder = drive / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    std::ofstream(googleFolder / "busy.bin") << std::string(1 << 20, 'x');
    std::this_thread::sleep_for(std::chrono::seconds(5));
    measure("syncing", "reference-syncing");
    stillMounted = stillMounted && bench::nameCount(drive) == 3;

    // The upload pill up through ten uploads at once, all kept waiting as above.
    for (int i = 1; i < 10; ++i)
        std::ofstream(googleFolder / ("busy" + std::to_string(i) + ".bin")) << std::string(1 << 20, 'x');
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (std::getenv("DISPLAY") && !pillShown()) {
        std::fprintf(stderr, "app idle bench: the upload pill is not up\n%s\n", testing::readFile(log).c_str());
        return 1;
    }
    measure("pill", "reference-pill");
    stillMounted = stillMounted && bench::nameCount(drive) == 3;
    google.server().setLatency(std::chrono::milliseconds(0));
    ::kill(app.pid(), SIGTERM);
    const auto status = app.exitStatus();
    if (!stillMounted || status != 0) {
        std::fprintf(stderr, "app idle bench: %s\n%s\n", stillMounted ? "the quit failed" : "a cloud went away",
                     testing::readFile(log).c_str());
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
        std::fprintf(stderr, "app idle bench: %s\n", e.what());
        return 1;
    }
}
