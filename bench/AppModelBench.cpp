// The application model's running cost.
//   idle <seconds>      the model with three connected clouds, the job loop running
//                       and the drive reported mounted: CPU seconds and wake-ups
//   reference <seconds> an idle process waking every 2 s: the same two figures
//   stalls <seconds>    10,000 queued uploads and 10,000 scratch sidecars: the longest
//                       lateness of a 16 ms heartbeat on the main queue, in ms
//   heartbeat <seconds> the same heartbeat on a queue with no model: what the
//                       machine alone adds (the stalls' reference)
// Prints "<name> <value> ..." lines; bench/run.d/app.sh turns them into ratios.
#include "DriveVolume/Scratch.h"
#include "Platform/Locations.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/Network.h"
#include "Tarveldrive/Model/Ports/NoticePort.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tarvel;
using namespace tarvel::app;

namespace {

struct Usage {
    double cpu;
    long wakeups;
};

Usage usage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    double cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return {cpu, u.ru_nvcsw + u.ru_nivcsw};
}

std::filesystem::path freshHome() {
    char pattern[] = "/tmp/td-appbench-XXXXXX";
    std::filesystem::path home = ::mkdtemp(pattern);
    ::setenv("TARVELDRIVE_HOME", home.c_str(), 1);
    return home;
}

// Made on first use: the identities it copies are statics of another file.
std::vector<CloudID> clouds() {
    return {CloudID(CloudProvider::google), CloudID(CloudProvider::dropbox), CloudID(CloudProvider::sftp, "0000ffff")};
}

std::shared_ptr<Settings> prepare(const Paths& paths, int uploads) {
    auto settings = std::make_shared<Settings>(DefaultsSuite::standard(), paths);
    settings->add(clouds()[2], "server");
    paths.createDirectories();
    for (const CloudID& id : clouds()) {
        MetadataStore store(paths.dbURL(id));
        store.setAccount(Account("me@example.com", "root", std::nullopt, "meta", std::nullopt, false, std::nullopt, true));
        if (id.provider != CloudProvider::google) continue;
        store.pool().write([&](db::WriteTx& tx) {
            for (int i = 0; i < uploads; ++i)
                Upload(std::nullopt, "root", std::nullopt, "file" + std::to_string(i), 1000, std::nullopt, std::nullopt,
                       false, "u" + std::to_string(i), std::chrono::system_clock::now())
                    .insert(tx.db);
        });
    }
    return settings;
}

void writeSidecars(const std::filesystem::path& scratch, int count) {
    std::filesystem::create_directories(scratch);
    for (int i = 0; i < count; ++i) {
        Scratch s;
        s.parent = "root";
        s.name = "edit" + std::to_string(i) + ".txt";
        s.dirty = (i % 2) == 0;
        std::ofstream(scratch / ("d" + std::to_string(i) + ".json")) << s.sidecarJSON();
    }
}

// Runs `queue` for `seconds` with a task every 16 ms; the longest lateness of one, in ms.
double heartbeat(MainQueue& queue, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    double longestGap = 0;
    auto last = Clock::now();
    std::function<void()> beat = [&] {
        auto now = Clock::now();
        double gap = std::chrono::duration<double, std::milli>(now - last).count() - 16.0;
        if (gap > longestGap) longestGap = gap;
        if (gap > 16 && std::getenv("TD_BENCH_TRACE"))
            std::fprintf(stderr, "late %.1f ms at %.3f s\n", gap, std::chrono::duration<double>(now - start).count());
        last = now;
        if (now < end) queue.postAfter(std::chrono::milliseconds(16), beat);
        else queue.quit();
    };
    queue.postAfter(std::chrono::milliseconds(16), beat);
    queue.run();
    return longestGap;
}

int runHeartbeat(double seconds) {
    MainQueue queue;
    std::printf("heartbeat %.3f\n", heartbeat(queue, seconds));
    return 0;
}

// The program and the drive as the bench needs them: a drive that is mounted, a
// program that does nothing the model's timing depends on.
struct QuietProgram final : ModelProgram, ModelDrive {
    std::filesystem::path home;
    explicit QuietProgram(std::filesystem::path h) : home(std::move(h)) {}
    void track(const std::string&, const nlohmann::json&) override {}
    void trackDailyActive() override {}
    void startUpdater() override {}
    bool updaterInstalling() override { return false; }
    void registerLoginItem() override {}
    void showPopover() override {}
    void notifyDesktop(const std::string&, const std::string&) override {}
    std::filesystem::path mountPoint() override { return home / "mnt"; }
    bool isMounted() override { return true; }
    void mountDrive() override {}
    bool unmountDrive() override { return true; }
    bool leftOff() override { return false; }
    void publishPending(const PendingRecord&) override {}
};

int runModel(double seconds, bool stalls) {
    std::filesystem::path home = freshHome();
    Paths paths(home / "Library");
    auto settings = prepare(paths, stalls ? 10'000 : 0);
    if (stalls) writeSidecars(paths.scratchDir(CloudID::google), 10'000);
    MainQueue queue;
    Background background(queue);
    auto notices = NoticePort::system();
    auto network = Network::system();
    AppModelParts parts;
    parts.queue = &queue;
    parts.background = &background;
    parts.settings = settings;
    parts.paths = paths;
    parts.defaults = Defaults::standard();
    parts.notify = notices.get();
    parts.network = network.get();
    QuietProgram program(home);
    parts.program = &program;
    parts.drive = &program;
    parts.defaults.set("onboarded", true);
    parts.defaults.set("lastTrashPurge", 4e9);
    {
        AppModel model(std::move(parts));
        model.start();
        double longestGap = 0;
        Usage before = usage();
        if (stalls) {
            longestGap = heartbeat(queue, seconds);
        } else {
            queue.postAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)),
                            [&] { queue.quit(); });
            queue.run();
        }
        Usage after = usage();
        if (stalls) std::printf("stalls %.3f\n", longestGap);
        else std::printf("idle %.4f %ld\n", after.cpu - before.cpu, after.wakeups - before.wakeups);
        model.stopJobs();
    }
    std::filesystem::remove_all(home);
    return 0;
}

int runReference(double seconds) {
    Usage before = usage();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        timespec two{2, 0};
        ::nanosleep(&two, nullptr);
    }
    Usage after = usage();
    std::printf("reference %.4f %ld\n", after.cpu - before.cpu, after.wakeups - before.wakeups);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s idle|reference|stalls|heartbeat <seconds>\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    double seconds = std::atof(argv[2]);
    if (mode == "reference") return runReference(seconds);
    if (mode == "idle") return runModel(seconds, false);
    if (mode == "stalls") return runModel(seconds, true);
    if (mode == "heartbeat") return runHeartbeat(seconds);
    return 2;
}
