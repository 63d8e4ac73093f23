// The onboarding window's frames on a real X server (run inside
// tests/desktop/with-xvfb.sh): the full-screen window at 1440 × 900 on page 2 (its drop
// scene moves without end) and on page 5, each left running for <seconds>. For every
// frame, the time from the window's update request to its painted flush; over the
// window, the process's CPU time as a share of one core.
//   usage: bench_OnboardingFramesBench <seconds> [font folder]
// Prints "page <n> <frames> <mean ms> <p95 ms> <worst ms> <cpu share>";
// bench/run.d/onboarding.sh turns them into ratios against an 8 ms frame budget and
// a quarter of a core.
#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"
#include "Tarveldrive/Views/Onboarding/OnboardingWindow.h"
#include "Tarveldrive/Views/Theme/Fonts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tarvel::app;

namespace {

// Times each update request a top-level window handles: one frame.
class FrameTimingApp : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* watched = nullptr;
    std::vector<double> frames;

    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || !watched ||
            (receiver != watched && receiver != watched->windowHandle()))
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool handled = QApplication::notify(receiver, event);
        frames.push_back(double(t.nsecsElapsed()) / 1e6);
        return handled;
    }
};

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// A first run with nothing connected; the pages' events and buttons go nowhere.
struct QuietSide final : OnboardingFlow::World, OnboardingFlow::Frame {
    bool onboarded() override { return false; }
    std::vector<OnboardingFlow::ConnectedCloud> connectedClouds() override { return {}; }
    void track(const std::string&, const nlohmann::json&) override {}
    void setTheme(const std::string&) override {}
    std::string currentTheme() override { return "system"; }
    void openSettings(const std::string&) override {}
    void closeOnboarding() override {}
    void setOnboardingMuted(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    FrameTimingApp qt(argc, argv);
    if (argc > 2) tarvel::app::views::registerFonts(argv[2]);
    for (const auto step : {OnboardingFlow::Step::drop, OnboardingFlow::Step::signIn}) {
        QuietSide side;
        OnboardingFlow flow(side, side, step, true);
        auto* window = new views::OnboardingWindow(flow, true);
        qt.watched = window;
        // The first page's reveal and the window manager's placement settle first.
        runFor(2);
        qt.frames.clear();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(seconds);
        const double cpu = cpuSeconds() - cpu0;
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        std::vector<double> f = qt.frames;
        std::sort(f.begin(), f.end());
        double sum = 0;
        for (double x : f) sum += x;
        const double mean = f.empty() ? 0 : sum / double(f.size());
        const double p95 = f.empty() ? 0 : f[std::min(f.size() - 1, f.size() * 95 / 100)];
        const double worst = f.empty() ? 0 : f.back();
        std::printf("page %d %zu %.3f %.3f %.3f %.4f\n", int(step) + 1, f.size(), mean, p95, worst, cpu / elapsed);
        std::fflush(stdout);
        qt.watched = nullptr;
        delete window;
        QCoreApplication::processEvents();
    }
    return 0;
}
