// tarveldrive-demo: the demo cloud of the run command.
//
//   tarveldrive-demo <sample folder> <mount point>
//
// With no cloud configured it starts the local Google Drive and OAuth servers in the
// background on 127.0.0.1, connects the demo account to them with the sample folder's
// files, and exits 0 printing two lines: the demo's configuration file, which points
// the Google services at the servers and keeps the demo's sign-in in a folder of its
// own (give it to the file system as TARVELDRIVE_CONFIG), and the server's process
// id. No keyring and no session bus is needed. The server ends by itself once the drive has been
// mounted at the mount point and unmounted again (or when no mount came within two
// minutes, or on SIGTERM). With another cloud configured it starts nothing, takes the
// demo out of the cloud list and exits 3. Failures exit 1 with a message on stderr;
// a wrong command line exits 2.
#include "Platform/Locations.h"
#include "demo/DemoCloud.h"
#include "demo/DemoConfig.h"
#include "demo/DemoServers.h"
#include "demo/MountWatch.h"
#include "fakes/StopSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using namespace std::chrono_literals;

constexpr int kNotNeeded = 3;
constexpr auto kMountLimit = 120s;

int fail(int code, const std::string& message) {
    std::cerr << "tarveldrive-demo: " << message << "\n";
    return code;
}

void report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void detachStdio() {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
}

// The server process: connects the demo, reports, then serves until the mount ends.
int serve(const fs::path& samples, const fs::path& mountPoint, const demo::DemoConfig& demoConfig,
          nlohmann::json inherited, int reportFd) {
    testing::StopSignal stop;  // before any thread starts
    try {
        demo::DemoServers servers;
        demoConfig.write(std::move(inherited), servers.drive().baseURL(), servers.oauth().baseURL());

        const auto appGroup = Paths::bundleAppGroup();
        Paths paths = Paths::forAppGroup(appGroup);
        Settings settings = Settings::forAppGroup(appGroup);
        demo::connect(servers, samples, settings, paths, demoConfig);

        report(reportFd, "ok");
        detachStdio();
        if (demo::waitForMount(mountPoint, true, stop.fd(), kMountLimit) == demo::WatchEnd::reached)
            demo::waitForMount(mountPoint, false, stop.fd());
    } catch (const std::exception& e) {
        report(reportFd, std::string("error: ") + e.what());
        demoConfig.remove();
        return 1;
    }
    demoConfig.remove();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail(2, "usage: tarveldrive-demo <sample folder> <mount point>");
    std::error_code ec;
    const fs::path samples = fs::absolute(argv[1], ec);
    if (!fs::is_directory(samples, ec)) return fail(2, "the sample folder is not a folder: " + samples.string());
    const fs::path mountPoint = fs::weakly_canonical(fs::absolute(argv[2], ec), ec);
    if (ec) return fail(2, "the mount point cannot be resolved: " + std::string(argv[2]));

    const auto appGroup = Paths::bundleAppGroup();
    const Paths paths = Paths::forAppGroup(appGroup);
    Settings settings = Settings::forAppGroup(appGroup);
    // The servers' addresses are known only once they run; every process of the demo
    // (the server's own requests, then the file system) reads them from this file.
    const demo::DemoConfig demoConfig(Locations::current().runtime);
    try {
        if (demo::otherCloudReady(settings, paths)) {
            if (settings.tag(demo::cloud()) || fs::exists(paths.dbURL(demo::cloud())))
                demo::forget(settings, paths, demoConfig);
            return kNotNeeded;
        }
    } catch (const std::exception& e) {
        return fail(1, std::string("the demo could not be taken out: ") + e.what());
    }

    try {
        createPrivateDirectories(Locations::current().runtime);
    } catch (const std::exception& e) {
        return fail(1, e.what());
    }
    nlohmann::json inherited = demo::DemoConfig::inherited();
    demoConfig.remove();  // what a demo that was killed left behind
    ::setenv("TARVELDRIVE_CONFIG", demoConfig.file().c_str(), 1);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(1, "no pipe to the demo server");
    const pid_t pid = ::fork();
    if (pid < 0) return fail(1, "the demo server could not start");
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        std::_Exit(serve(samples, mountPoint, demoConfig, std::move(inherited), pipeFds[1]));
    }
    ::close(pipeFds[1]);
    std::string line;
    char c = 0;
    ssize_t n = 0;
    while (line.size() < 4096 && ((n = ::read(pipeFds[0], &c, 1)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0 && c == '\n') break;
        if (n > 0) line.push_back(c);
    }
    ::close(pipeFds[0]);
    if (line != "ok") {
        if (line.empty()) return fail(1, "the demo server ended before it was ready");
        return fail(1, line);
    }
    std::cout << demoConfig.file().string() << "\n" << pid << std::endl;
    return 0;
}
