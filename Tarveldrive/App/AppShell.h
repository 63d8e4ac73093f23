// The running copy's shell: it runs the start-up sequence, answers newer launches
// (their URLs and file-manager verbs, or "come forward"), routes "tarveldrive:" URLs,
// sends the crash reports an earlier run left, and quits through the quit flow
// (Ctrl+Q; SIGTERM/SIGHUP and logind's shutdown announcement as a system quit),
// unmounting the drive before the process ends. It tells the user once about each
// newer release in the signed update feed.
//
// The tray, the palette, the pills, onboarding and the settings window are other
// parts of the application; until they exist their start-up steps do nothing and a
// placeholder window stands in for the settings window.
//
// Lives on the main thread for the life of the QApplication; requests from the
// instance socket are carried to the main thread before they are handled.
#pragma once

#include "Tarveldrive/App/PlaceholderWindow.h"
#include "Tarveldrive/App/ShutdownInhibitor.h"
#include "Tarveldrive/App/SignalPipe.h"
#include "Tarveldrive/Desktop/Analytics/HttpAnalyticsTransport.h"
#include "Tarveldrive/Desktop/Instance/UnixInstanceChannel.h"
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/Desktop/Update/FeedUpdater.h"
#include "Tarveldrive/Model/Analytics/Analytics.h"
#include "Tarveldrive/Model/Mount/DriveMount.h"
#include "Tarveldrive/Model/Shell/QuitFlow.h"
#include "Tarveldrive/Model/Shell/StartUp.h"
#include "Tarveldrive/Model/Shell/UrlRouter.h"

#include <QObject>

#include <filesystem>
#include <memory>

namespace tarvel::app {

class AppShell : public QObject, private StartUpSteps {
    Q_OBJECT
public:
    // REQUIRES: `channel` has been claimed by this process.
    AppShell(UnixInstanceChannel& channel, std::filesystem::path crashFolder);
    ~AppShell() override;

    // Whether this launch is quiet (autostart, just after boot, a new build).
    bool decideQuietLaunch(bool autostart);
    // The start-up sequence, once.
    void startUp();
    // A request of this launch or a newer one.
    void handle(const InstanceRequest& request);
    // A quit asked by the user (false) or by the session ending (true).
    void requestQuit(bool systemQuit);
    // When the event loop has ended: the session's end is reported, and a drive the
    // quit flow did not unmount is unmounted now.
    void willTerminate();

private:
    // StartUpSteps
    void registerFonts() override {}
    void installEjectGuard() override {}
    void makeHud() override {}
    void makeStatusItem() override {}
    void wireUploadPill() override {}
    void applyTheme() override {}
    void wirePalette() override {}
    void registerHotKeys(bool) override {}
    void wirePopover() override {}
    void listenForLaunches() override;
    void startModel() override {}
    void trackLaunch() override;
    void sendCrashReports() override;
    bool searchHotkeyEnabled() override { return false; }
    bool nothingSetUp() override { return true; }
    bool anyCloudConnected() override { return false; }
    void setOnboarded() override {}
    void startJobs() override {}
    void openSettings(const std::optional<std::string>& pane) override;
    void showOnboarding() override;
    void showPopoverOnce() override {}
    bool onboardingOpen() override { return false; }
    bool settingsVisibleOrMinimised() override;
    bool showInTaskbar() override { return true; }
    void offerNewLessons(bool) override {}

    void finish();
    void announceUpdate(const UpdateRelease& release);
    void after(Duration delay, std::function<void()> work);

    UnixInstanceChannel& channel_;
    std::filesystem::path crashFolder_;
    Defaults defaults_;
    HttpAnalyticsTransport transport_;
    Analytics analytics_;
    UrlRouter router_;
    // Shared with the quit's background unmount, which may outlive the shell when the
    // 10 s limit ends the program first.
    struct Drive {
        FuseMountControl control;
        DriveMount mount;
        explicit Drive(DriveMount::Post post);
    };
    std::shared_ptr<Drive> drive_;
    QuitFlow quitFlow_;
    StartUp startUp_;
    std::unique_ptr<PlaceholderWindow> window_;
    FeedUpdater updater_;
    SignalPipe signals_;
    ShutdownInhibitor inhibitor_;
};

}  // namespace tarvel::app
