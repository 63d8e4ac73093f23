// The running copy's shell: it builds the application model from this computer's
// parts, runs the start-up sequence (the model starts, mounts the drive and runs its
// job loop), answers newer launches (their URLs and file-manager verbs, or "come
// forward"), routes "tarveldrive:" URLs, sends the crash reports an earlier run left,
// and quits through the quit flow (Ctrl+Q; SIGTERM/SIGHUP and logind's shutdown
// announcement as a system quit), unmounting the drive before the process ends. It
// tells the user once about each newer release in the signed update feed.
//
// The windows are reached through the Ui port (AppUi); the tray, the palette, the
// pills and onboarding plug in there, and their start-up steps do nothing here until
// they exist. The shell itself is the program side of the model, the quit flow, the
// updater, the prompts, the settings window, the URL router and the analytics: it
// implements each of those ports whole, one method answering two ports where they
// ask the same thing.
//
// Lives on the main thread for the life of the QApplication; requests from the
// instance socket are carried to the main thread before they are handled.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/AppLook.h"
#include "Tarveldrive/App/ModelDropActions.h"
#include "Tarveldrive/App/TrayHost.h"
#include "Tarveldrive/App/AppUi.h"
#include "Tarveldrive/App/ConnectHost.h"
#include "Tarveldrive/App/FileVerbs.h"
#include "Tarveldrive/App/QtPrompts.h"
#include "Tarveldrive/App/SettingsHost.h"
#include "Tarveldrive/App/ModelHost.h"
#include "Tarveldrive/App/OnboardingHost.h"
#include "Tarveldrive/App/PaletteWiring.h"
#include "Tarveldrive/App/ShutdownInhibitor.h"
#include "Tarveldrive/App/SignalPipe.h"
#include "Tarveldrive/App/TutorialHost.h"
#include "Tarveldrive/Desktop/Qt/QtSoundPlayer.h"
#include "Tarveldrive/Desktop/Analytics/HttpAnalyticsTransport.h"
#include "Tarveldrive/Desktop/Autostart/XdgAutostart.h"
#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"
#include "Tarveldrive/Desktop/Instance/UnixInstanceChannel.h"
#include "Tarveldrive/Desktop/Qt/QtDesktop.h"
#include "Tarveldrive/Desktop/Update/FeedUpdater.h"
#include "Tarveldrive/Model/Analytics/Analytics.h"
#include "Tarveldrive/Model/Settings/SettingsProgram.h"
#include "Tarveldrive/Model/Shell/QuitFlow.h"
#include "Tarveldrive/Model/Shell/StartUp.h"
#include "Tarveldrive/Model/Shell/UrlRouter.h"
#include "Tarveldrive/Model/Update/AutoUpdater.h"

#include <QObject>

#include <filesystem>
#include <memory>

namespace tarvel::app {

class AppShell : public QObject,
                 private StartUpSteps,
                 private QuitFlow::Program,
                 private SettingsProgram,
                 private ModelHost::Program,
                 private QtPrompts::Program,
                 private AutoUpdater::Program,
                 private UrlRouter::Program,
                 private Analytics::Program {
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

    Ui& ui() { return ui_; }
    // The palette, the pills and the hot keys (none before start-up makes them).
    PaletteWiring* palette() { return palette_.get(); }
    AppActions& actions() { return actions_; }

private:
    // StartUpSteps
    void registerFonts() override;
    void installEjectGuard() override;
    void makeHud() override;
    void makeStatusItem() override;
    void wireUploadPill() override;
    void applyTheme() override;
    void wirePalette() override;
    void registerHotKeys(bool searchKey) override;
    void wirePopover() override;
    void listenForLaunches() override;
    void startModel() override;
    void trackLaunch() override;
    void sendCrashReports() override;
    bool searchHotkeyEnabled() override;
    bool nothingSetUp() override;
    bool anyCloudConnected() override;
    void setOnboarded() override;
    void startJobs() override;
    // (QtPrompts::Program's too.)
    void openSettings(const std::optional<std::string>& pane) override;
    void showOnboarding() override { ui_.showOnboarding(); }
    void showPopoverOnce() override;
    bool onboardingOpen() override { return ui_.onboardingOpen(); }
    bool settingsVisibleOrMinimised() override { return ui_.settingsVisibleOrMinimised(); }
    bool showInTaskbar() override;
    void offerNewLessons(bool launching) override { tutorial_->offerNew(launching); }

    // QuitFlow::Program (isMounted, setKeepUnmounted, refreshUnsavedEdits,
    // workToFinish and askQuit are AutoUpdater::Program's too)
    bool launched() override { return startUp_.launched(); }
    bool isMounted() override { return host_->isMounted(); }
    bool statusItemMade() override { return startUp_.launched(); }
    Task<void> refreshUnsavedEdits() override { return model().refreshUnsavedEdits(); }
    bool workToFinish() override { return model().workToFinish(); }
    void askQuit() override { ui_.askQuit(); }
    void storeQuitStarted() override;
    void setKeepUnmounted(bool keep) override { host_->drive()->mount.setKeepUnmounted(keep); }
    void closePalette() override { ui_.closePalette(); }
    void showQuitting() override { ui_.showQuitting(); }
    void unmountForced(std::function<void()> done) override;
    void after(Duration delay, std::function<void()> work) override;
    void terminate() override { finish(); }

    // SettingsProgram
    void replayTour() override { ui_.showOnboarding(); }
    void showGuide() override;
    // (ModelHost::Program's too.)
    bool updaterInstalling() override { return autoUpdater_.installing(); }
    std::vector<LessonOffer> lessons() override;
    void startLesson(const std::string& id) override;
    // (Analytics::Program's too.)
    std::string theme() override;
    void setTheme(const std::string& theme) override;
    void setSearchHotkey(bool on) override;
    bool paletteShown() override;
    Subscription watchPalette(std::function<void()> changed) override;

    // ModelHost::Program
    void track(const std::string& event, const nlohmann::json& properties) override {
        analytics_.track(event, properties);
    }
    void trackDailyActive() override { analytics_.trackDailyActive(); }
    void startUpdater() override { updater_.start(); }
    void registerLoginItem() override { loginItem_.setEnabled(true); }
    void notifyDesktop(const std::string& title, const std::string& text) override;
    void showPopover() override { ui_.showPopover(); }

    // QtPrompts::Program (its openSettings is the start-up step's); quitting is
    // UrlRouter::Program
    void bringWindowsFront() override { ui_.bringForward(); }

    // AutoUpdater::Program's too
    bool quitting() override { return quitFlow_.quitting(); }

    // AutoUpdater::Program
    AutoUpdater::Cancel afterCancellable(Duration delay, std::function<void()> work) override;
    void setQuitConfirmed(bool confirmed) override { quitFlow_.setQuitConfirmed(confirmed); }
    Task<bool> driveIdle() override { return model().driveIdle(); }
    void unmountPlain(std::function<void(bool unmounted)> done) override;
    bool readyToMount() override { return model().readyToMount(); }
    void mountInBackground() override;
    void track(const std::string& event) override { analytics_.track(event); }

    // Asks the quit flow and ends the program when it answers "now".
    Task<void> quit(bool systemQuit);
    void finish();
    struct Inbox;
    void offMain(std::function<void()> work, std::function<void()> done);
    void announceUpdate(const UpdateRelease& release);
    // Without a tray host, the settings window (without the focus) whenever no other
    // window shows that the program runs.
    void showWithoutTray();
    AppModel& model() { return host_->model(); }

    std::shared_ptr<Inbox> inbox_;
    UnixInstanceChannel& channel_;
    std::filesystem::path crashFolder_;
    Defaults defaults_;
    HttpAnalyticsTransport transport_;
    Analytics analytics_;
    AppActions actions_;
    QtPrompts prompts_;
    AppUi ui_;
    UrlRouter router_;
    FeedUpdater updater_;
    XdgAutostart loginItem_;
    std::unique_ptr<ModelHost> host_;
    QuitFlow quitFlow_;
    AutoUpdater autoUpdater_;
    StartUp startUp_;
    SignalPipe signals_;
    ShutdownInhibitor inhibitor_;
    // The program's sounds and the onboarding's music; the desktop's sounds play there.
    std::unique_ptr<QtSoundPlayer> sounds_ = QtSoundPlayer::forSession();
    // The settings window and the file manager's verbs, over the model.
    QtDesktop desktop_{*sounds_};
    std::unique_ptr<SettingsHost> settings_;
    std::unique_ptr<FileVerbs> verbs_;
    // Connecting, signing out and renaming clouds; released before the model goes.
    // The program's side of it outlives it.
    struct ConnectSide;
    std::unique_ptr<ConnectSide> connectSide_;
    std::unique_ptr<ConnectHost> connects_;
    // The program's side of the palette; it outlives the palette.
    struct PaletteSide;
    std::unique_ptr<PaletteSide> paletteSide_;
    // Over the model too: the destructor lets them go before the model. The tray opens
    // the palette, so it goes before the palette.
    std::unique_ptr<PaletteWiring> palette_;
    std::unique_ptr<ModelDropActions> drops_;
    // The program's side of the tray; it outlives the tray.
    struct TraySide;
    std::unique_ptr<TraySide> traySide_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<AppLook> look_;
    SystemFuseProbe fuseProbe_;
    struct OnboardingSide;
    std::unique_ptr<OnboardingSide> onboardingSide_;
    std::unique_ptr<OnboardingHost> onboarding_;
    struct TutorialSide;
    std::unique_ptr<TutorialSide> tutorialSide_;
    std::unique_ptr<TutorialHost> tutorial_;
};

}  // namespace tarvel::app
