// The settings window's speed, offscreen.
//   panes <rounds>   with 10 connected clouds: from a sidebar click to the new pane
//                    painted, per pane switch, in ms (median and worst), and the same
//                    for a reference window of plain labels of the same size
//   clear <files>    a chunk cache of <files> files emptied by the storage pane while a
//                    1 ms heartbeat runs on the main queue: the longest lateness in ms,
//                    the emptying's seconds, `rm -r` of the same files in seconds, and
//                    the heartbeat's longest lateness as long again with nothing running
// Prints "<name> <value> ..." lines; bench/run.d/settings.sh turns them into ratios.
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Ports/NoticePort.h"
#include "Tarveldrive/Model/Settings/StoragePaneModel.h"
#include "Tarveldrive/Views/Settings/SettingsWindow.h"
#include "../tests/Tarveldrive/Views/Settings/SettingsFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace tarvel;
using namespace tarvel::app;
namespace fs = std::filesystem;

namespace {

class NoNotices final : public NoticePort {
public:
    void post(const std::string&) override {}
    std::unique_ptr<Observation> observe(const std::string&, MainQueue&, std::function<void()>) override {
        return std::make_unique<Observation>();
    }
};

fs::path freshFolder() {
    char pattern[] = "/tmp/td-settingsbench-XXXXXX";
    return ::mkdtemp(pattern);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int panes(int rounds, int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    // The settings window's context over the tests' fakes, with ten connected clouds.
    app::testing::SettingsFixture f(3);
    for (int i = 0; i < 7; ++i) {
        char slot[9];
        std::snprintf(slot, sizeof slot, "%08x", i + 1);
        const CloudProvider p = i < 3 ? CloudProvider::google : i < 5 ? CloudProvider::dropbox : CloudProvider::sftp;
        const CloudID id(p, slot);
        auto store = std::make_shared<MetadataStore>(f.paths.dbURL(id));
        const std::string email = "me" + std::to_string(i) + "@example.com";
        store->setAccount(Account(email, "root", std::nullopt, "meta", std::nullopt, true, std::nullopt, true));
        auto cloud = std::make_shared<Cloud>(id, "cloud " + std::to_string(i), store, std::make_shared<app::testing::FakeAccount>());
        cloud->email.set(email);
        cloud->connected.set(true);
        f.clouds.push_back(cloud);
    }
    SettingsContext& context = f.context;
    views::SettingsWindow window(context, "general");
    window.show();
    QApplication::processEvents();
    std::vector<double> times;
    std::vector<double> reference;
    for (int r = 0; r < rounds; ++r) {
        for (const SettingsPaneEntry& entry : SettingsPanes::table()) {
            if (window.panes().isSelected(entry.id)) continue;
            QElapsedTimer t;
            t.start();
            window.panes().select(entry.id);
            QApplication::processEvents();
            (void)window.grab();
            times.push_back(t.nsecsElapsed() / 1e6);
            if (std::getenv("TD_BENCH_VERBOSE")) std::fprintf(stderr, "%s %.2f\n", entry.id.c_str(), times.back());

            // The reference: a window of plain rows of the same size, built and painted.
            QElapsedTimer u;
            u.start();
            QWidget plain;
            plain.setFixedSize(720, 500);
            auto* column = new QVBoxLayout(&plain);
            for (int i = 0; i < 24; ++i) column->addWidget(new QLabel(QString("row %1 with some detail text").arg(i)));
            plain.show();
            QApplication::processEvents();
            (void)plain.grab();
            reference.push_back(u.nsecsElapsed() / 1e6);
        }
    }
    std::printf("panes %.3f %.3f\n", median(times), *std::max_element(times.begin(), times.end()));
    std::printf("reference %.3f %.3f\n", median(reference), *std::max_element(reference.begin(), reference.end()));
    return 0;
}

void fill(const fs::path& folder, int files) {
    fs::create_directories(folder);
    const std::string bytes(4096, 'x');
    for (int i = 0; i < files; ++i) std::ofstream(folder / ("chunk-" + std::to_string(i))) << bytes;
}

int clear(int files) {
    const fs::path home = freshFolder();
    Paths paths(home / "Library");
    paths.createDirectories();
    Settings settings(DefaultsSuite(home / "config", "tarveldrive"), paths);
    fill(paths.chunksDir(CloudID::google), files);

    app::Clock& clock = app::Clock::system();
    MainQueue queue(clock);
    Background background(queue, 2);
    NoNotices notices;
    StoragePaneModel pane(settings, paths, notices, background,
                          [](std::function<void(DriveStats)> done) { done(DriveStats{0, 0, 0}); });
    double worst = 0;
    Duration expected = clock.now() + std::chrono::milliseconds(1);
    std::function<void()> beat = [&] {
        const double late = std::chrono::duration<double, std::milli>(clock.now() - expected).count();
        worst = std::max(worst, late);
        expected = clock.now() + std::chrono::milliseconds(1);
        queue.postAfter(std::chrono::milliseconds(1), beat);
    };
    queue.postAfter(std::chrono::milliseconds(1), beat);
    const auto started = std::chrono::steady_clock::now();
    pane.clearCache();
    Subscription done = pane.clearing().observe([&](bool clearing) {
        if (!clearing) queue.quit();
    });
    queue.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The same heartbeat as long again with nothing running: what the machine alone
    // adds (the stall's reference).
    const double clearWorst = worst;
    worst = 0;
    expected = clock.now() + std::chrono::milliseconds(1);
    queue.postAfter(std::chrono::milliseconds(1), beat);
    queue.postAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)), [&] { queue.quit(); });
    queue.run();
    const double idleWorst = worst;
    worst = clearWorst;

    fill(home / "plain", files);
    const auto t0 = std::chrono::steady_clock::now();
    std::string target = (home / "plain").string();
    std::vector<char*> argv = {const_cast<char*>("rm"), const_cast<char*>("-r"), target.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv.data(), environ) == 0) ::waitpid(pid, nullptr, 0);
    const double rm = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("clear %.3f %.4f %.4f %.3f\n", worst, seconds, rm, idleWorst);
    fs::remove_all(home);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int n = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "panes") return panes(n > 0 ? n : 5, argc, argv);
    if (mode == "clear") return clear(n > 0 ? n : 50000);
    std::fprintf(stderr, "usage: bench_SettingsBench panes <rounds> | clear <files>\n");
    return 2;
}
