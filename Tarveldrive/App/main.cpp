// tarveldrive: the desktop application. One copy runs per user; a later launch hands
// its URLs or file-manager verb (or a plain "come forward") to that copy and ends.
#include "Tarveldrive/App/AppShell.h"
#include "Tarveldrive/App/SignalPipe.h"
#include "Tarveldrive/Desktop/Crash/CrashHandler.h"
#include "Tarveldrive/Desktop/Instance/UnixInstanceChannel.h"
#include "Tarveldrive/Model/Shell/HandOver.h"
#include "TarvelCore/Platform/Locations.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <QApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvel;
    using namespace tarvel::app;

    // Before anything slow, and before any thread: from here on SIGTERM and SIGHUP are
    // a quit, never a kill. One that comes before start-up ends the program here, as a
    // quit before start-up does, touching nothing of the drive.
    SignalPipe::install();
    auto quitBeforeStartUp = [] {
        appLog().info("asked to quit before start-up");
        return 0;
    };

    std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ec;
    auto launch = LaunchArguments::parse(args, std::filesystem::current_path(ec));
    if (!launch.error.empty()) {
        std::cerr << "tarveldrive: " << launch.error << "\n"
                  << "usage: tarveldrive [--autostart] [--copy-link FILE…] [--add-from-cloud FOLDER] [tarveldrive://…]\n";
        return 2;
    }

    const auto crashFolder = Locations::current().cache / "crashes";
    CrashHandler::install(crashFolder, TD_APP_VERSION);

    // The hand-over runs before any window system is needed: a launch that only
    // forwards its request works from a terminal too. Its retries wait here.
    UnixInstanceChannel channel;
    struct Launch final : HandOver::Program {
        std::deque<std::pair<Duration, std::function<void()>>> later;
        bool runs = false;
        int exitStatus = -1;
        std::optional<InstanceRequest> ownRequest;
        void after(Duration d, std::function<void()> work) override { later.emplace_back(d, std::move(work)); }
        void startUp() override { runs = true; }
        void handle(const InstanceRequest& r) override { ownRequest = r; }
        void exit(int status) override { exitStatus = status; }
        void log(const std::string& message) override { std::cerr << "tarveldrive: " << message << "\n"; }
    } handing;
    auto& later = handing.later;
    const bool& runs = handing.runs;
    const int& exitStatus = handing.exitStatus;
    const std::optional<InstanceRequest>& ownRequest = handing.ownRequest;
    HandOver handOver(channel, handing);
    handOver.begin(launch.request);
    while (!runs && exitStatus < 0 && !later.empty()) {
        auto [delay, next] = std::move(later.front());
        later.pop_front();
        if (SignalPipe::waitFor(std::chrono::ceil<std::chrono::milliseconds>(delay))) return quitBeforeStartUp();
        next();
    }
    if (!runs) return exitStatus < 0 ? 1 : exitStatus;
    if (SignalPipe::caught()) return quitBeforeStartUp();

    if (!hasDisplay()) {
        std::cerr << "tarveldrive: the application needs a desktop session (no display found)\n";
        return 1;
    }

    // The program's windows are small and some redraw several times a second (the
    // guide cat): an image shared with the X server costs a round trip after every
    // flush, waking the program and its event thread again each frame, while the
    // bytes of such a window cost nothing to send. A user's own choice stands.
    ::setenv("QT_XCB_NO_MITSHM", "1", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarveldrive"));
    // No display name: Qt would append it to every window's title ("… — Tarvel Drive"),
    // and each window's title already says what it is.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarveldrive"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppShell shell(channel, crashFolder);
    if (SignalPipe::caught()) return quitBeforeStartUp();
    shell.decideQuietLaunch(launch.autostart);
    shell.startUp();
    if (ownRequest) {
        QMetaObject::invokeMethod(&shell, [&shell, request = *ownRequest] { shell.handle(request); }, Qt::QueuedConnection);
    }
    const int status = QApplication::exec();
    shell.willTerminate();
    return status;
}
