#include "Tarveldrive/App/AppShell.h"

#include <QApplication>

#include "CloudAccess/OAuth.h"
#include "Tarveldrive/App/DesktopNotification.h"
#include "Tarveldrive/Views/Connect/FileChooser.h"
#include "Tarveldrive/Model/Analytics/CrashReports.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <ctime>
#include <mutex>
#include <thread>

namespace tarvel::app {

namespace {

const char* verbName(InstanceRequest::Verb verb) {
    switch (verb) {
        case InstanceRequest::Verb::activate: return "activate";
        case InstanceRequest::Verb::openURLs: return "open";
        case InstanceRequest::Verb::copyLink: return "copyLink";
        case InstanceRequest::Verb::addFromCloud: return "addFromCloud";
    }
    return "?";
}

std::optional<std::string> thisBuild() {
    if (TD_APP_BUILD[0]) return std::string(TD_APP_BUILD);
    return std::nullopt;
}

}  // namespace

// Where the shell's own threads hand their results to the main thread. Closed when
// the shell goes: a thread that outlives it (a quit whose time limit ended the
// program first) then posts nothing into a program that is ending.
struct AppShell::Inbox {
    std::mutex lock;
    QObject* to = nullptr;
};

// Runs `work` on a new thread and `done` on the main thread afterwards, unless the
// shell is gone by then.
void AppShell::offMain(std::function<void()> work, std::function<void()> done) {
    std::thread([inbox = inbox_, work = std::move(work), done = std::move(done)]() mutable {
        work();
        // What the work holds (the drive) goes before the main thread hears of it, so
        // it is never let go here while the program ends.
        work = nullptr;
        std::lock_guard lock(inbox->lock);
        if (inbox->to) QMetaObject::invokeMethod(inbox->to, std::move(done), Qt::QueuedConnection);
    }).detach();
}

AppShell::AppShell(UnixInstanceChannel& channel, std::filesystem::path crashFolder)
    : inbox_(std::make_shared<Inbox>()),
      channel_(channel),
      crashFolder_(std::move(crashFolder)),
      defaults_(Defaults::standard()),
      analytics_(AnalyticsConfig::current(), transport_, Clock::system(), defaults_,
                 static_cast<Analytics::Program&>(*this)),
      prompts_(actions_, static_cast<QtPrompts::Program&>(*this)),
      ui_(actions_, prompts_, [this] { return startUp_.launched(); }),
      router_(static_cast<UrlRouter::Program&>(*this)),
      updater_(FeedUpdater::fromBundle(), HttpSession::shared(),
               [self = QPointer<AppShell>(this)](std::function<void()> work) {
                   QMetaObject::invokeMethod(qApp, [self, work = std::move(work)] {
                       if (self) work();
                   }, Qt::QueuedConnection);
               },
               [this](UpdateRelease release) { announceUpdate(release); }),
      host_(std::make_unique<ModelHost>(static_cast<ModelHost::Program&>(*this))),
      quitFlow_(static_cast<QuitFlow::Program&>(*this)),
      autoUpdater_(updater_, static_cast<AutoUpdater::Program&>(*this)),
      startUp_(*this, defaults_, [this](Duration d, std::function<void()> f) { after(d, std::move(f)); }, thisBuild()) {
    inbox_->to = this;
    connectSide_ = std::make_unique<ConnectSide>(*this);
    connects_ = std::make_unique<ConnectHost>(*host_, prompts_, *connectSide_);
    settings_ = std::make_unique<SettingsHost>(SettingsHost::Parts{host_.get(), &actions_, &loginItem_, &desktop_,
                                                                   &prompts_, static_cast<SettingsProgram*>(this),
                                                                   connects_.get()});
    verbs_ = std::make_unique<FileVerbs>(*host_, desktop_, prompts_, actions_, router_);
    ui_.wire(settings_.get(), verbs_.get());
    updater_.setDelegate(&autoUpdater_);
    connect(&signals_, &SignalPipe::systemQuit, this, [this](int) { requestQuit(true); });
    connect(&inhibitor_, &ShutdownInhibitor::systemQuit, this, [this] { requestQuit(true); });
    connect(&actions_, &AppActions::settingsRequested, this, [this] { openSettings(std::nullopt); });
    connect(&actions_, &AppActions::quitRequested, this, [this] { requestQuit(false); });
    onboardingSide_ = std::make_unique<OnboardingSide>(*this);
    onboarding_ = std::make_unique<OnboardingHost>(model(), actions_, *onboardingSide_, fuseProbe_, *sounds_);
    ui_.setOnboarding(onboarding_.get());
    tutorialSide_ = std::make_unique<TutorialSide>(*this);
    tutorial_ = std::make_unique<TutorialHost>(model(), *tutorialSide_, *sounds_);
}

AppShell::~AppShell() {
    {
        std::lock_guard lock(inbox_->lock);
        inbox_->to = nullptr;
    }
    updater_.setDelegate(nullptr);
    ui_.setOnboarding(nullptr);
    ui_.setTray(nullptr);
    ui_.usePalette(nullptr);
    ui_.wire(nullptr, nullptr);
    // The windows follow the model's values and hold timers on its queue: they go
    // first. The model's last work may still finish a verb's task: the verbs outlive
    // the model.
    tutorial_.reset();
    onboarding_.reset();
    look_.reset();
    tray_.reset();
    drops_.reset();
    palette_.reset();
    settings_.reset();
    connects_->release();
    host_.reset();
}

void AppShell::after(Duration delay, std::function<void()> work) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), this, std::move(work));
}

AutoUpdater::Cancel AppShell::afterCancellable(Duration delay, std::function<void()> work) {
    QPointer<QTimer> timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    return [timer] {
        if (timer) timer->deleteLater();
    };
}

void AppShell::unmountPlain(std::function<void(bool unmounted)> done) {
    auto unmounted = std::make_shared<bool>(false);
    offMain([drive = host_->drive(), unmounted] { *unmounted = drive->mount.unmountDrive(false); },
            [done = std::move(done), unmounted] { done(*unmounted); });
}

void AppShell::mountInBackground() {
    offMain(
        [drive = host_->drive()] {
            try {
                drive->mount.mountDrive();
            } catch (const std::exception& e) {
                appLog().error("mount after an update failed: {}", pub(std::string(e.what())));
            }
        },
        [] {});
}

bool AppShell::decideQuietLaunch(bool autostart) {
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return startUp_.decideQuietLaunch(std::chrono::seconds(boot.tv_sec), autostart);
}

void AppShell::startUp() {
    startUp_.run();
    showWithoutTray();
}

void AppShell::showWithoutTray() {
    // With a tray host the icon shows that the program runs; without one a window
    // must: the onboarding while it is open (the first run shows it alone), else the
    // settings window, also once the onboarding has closed.
    if (TrayHost::hostAvailable() || ui_.onboardingOpen() || quitFlow_.quitting()) return;
    ui_.showWithoutFocus();
}

void AppShell::notifyDesktop(const std::string& title, const std::string& text) {
    showDesktopNotification(title, text);
}

void AppShell::registerFonts() { AppLook::registerFonts(); }

// The tray's questions, answered by the shell: the settings window before the palette
// exists, and the quitting pill, which the palette's wiring owns.
struct AppShell::TraySide final : TrayProgram {
    AppShell& shell;
    explicit TraySide(AppShell& s) : shell(s) {}

    void openSettings() override { shell.openSettings(std::nullopt); }
    void showQuittingPill() override {
        if (shell.palette_) shell.palette_->showQuitting();
    }
};

void AppShell::makeStatusItem() {
    drops_ = std::make_unique<ModelDropActions>(model(), prompts_);
    traySide_ = std::make_unique<TraySide>(*this);
    tray_ = std::make_unique<TrayHost>(model(), host_->queue(), *drops_, actions_, *traySide_);
    // A click on the icon toggles the palette (made just before).
    if (palette_) tray_->setPalette(&palette_->toggle());
    ui_.setTray(tray_.get());
}

void AppShell::applyTheme() {
    look_ = std::make_unique<AppLook>(&defaults_.suite(), &model().settings().defaults());
    look_->apply();
}

void AppShell::installEjectGuard() { host_->installEjectGuard(); }

// The onboarding's questions, answered by the shell.
struct AppShell::OnboardingSide final : OnboardingProgram {
    AppShell& shell;
    explicit OnboardingSide(AppShell& s) : shell(s) {}

    void openSettings(const std::optional<std::string>& pane) override { shell.ui_.openSettings(pane); }
    bool settingsVisibleOrMinimised() override { return shell.ui_.settingsVisibleOrMinimised(); }
    bool mayMount() override {
        return shell.anyCloudConnected() && !shell.autoUpdater_.installing() && shell.model().readyToMount();
    }
    void mountDrive() override { shell.host_->drive()->mount.mountDrive(); }
    // Once the close (or a replacement) has finished.
    void onboardingClosed() override {
        shell.after(Duration::zero(), [s = &shell] { s->showWithoutTray(); });
    }
};

// The tutorial's questions, answered by the shell.
struct AppShell::TutorialSide final : TutorialProgram {
    AppShell& shell;
    explicit TutorialSide(AppShell& s) : shell(s) {}

    bool onboardingOpen() override { return shell.ui_.onboardingOpen(); }
    bool settingsShown() override { return shell.ui_.settingsVisibleOrMinimised(); }
    bool paletteShown() override { return shell.palette_ && shell.palette_->palette().visible.get(); }
    Desktop& desktop() override { return shell.desktop_; }
};

// The connect sheets' questions, answered by the shell: where they stand, the
// windows brought forward, the browser and the file dialogs.
struct AppShell::ConnectSide final : ConnectProgram {
    AppShell& shell;
    views::QtFileChooser files;
    explicit ConnectSide(AppShell& s) : shell(s) {}

    QWidget* sheetParent() override { return shell.ui_.settingsWindow(); }
    void bringWindowsFront() override {
        if (shell.onboarding_) shell.onboarding_->bringFront();
    }
    bool openInBrowser(const std::string& url) override { return OAuth::openInDefaultBrowser(url); }
    bool quitting() override { return shell.quitFlow_.quitting(); }
    views::FileChooser& fileChooser() override { return files; }
};

// The palette's questions, answered by the shell: the quit flow, the updater, the
// settings window's connect actions and lock, the tutorial and the tray icon.
struct AppShell::PaletteSide final : PaletteProgram {
    AppShell& shell;
    explicit PaletteSide(AppShell& s) : shell(s) {}

    void terminate() override { shell.requestQuit(false); }
    void setQuitConfirmed() override { shell.quitFlow_.setQuitConfirmed(true); }
    bool runPostponedRelaunch() override {
        auto relaunch = shell.autoUpdater_.takeRelaunch();
        if (relaunch) relaunch();
        return static_cast<bool>(relaunch);
    }
    bool relaunchWaiting() override { return shell.autoUpdater_.waitingToInstall(); }
    void checkForUpdates() override { shell.updater_.checkNow(); }
    Task<bool> encryptionLocked() override { return shell.connects_->encryptionLocked(); }
    std::vector<LessonOffer> lessons() override { return shell.lessons(); }
    void startLesson(const std::string& id) override { shell.startLesson(id); }
    void reconnect(const CloudID& id) override { shell.connects_->reconnect(id); }
    void addAccount(CloudProvider provider) override { shell.connects_->addAccount(provider); }
    std::optional<Anchor> trayAnchor() override {
        return shell.tray_ ? anchorOf(shell.tray_->anchorRect()) : std::nullopt;
    }
    SoundPlayer& sounds() override { return *shell.sounds_; }
    bool compositing() override { return TrayHost::compositing(); }
};

void AppShell::makeHud() {
    paletteSide_ = std::make_unique<PaletteSide>(*this);
    palette_ = std::make_unique<PaletteWiring>(model(), ui_, actions_, *paletteSide_);
    ui_.usePalette(palette_.get());
    palette_->makeHud();
}

void AppShell::wireUploadPill() { palette_->wireUploadPill(); }

void AppShell::wirePalette() { palette_->wirePalette(); }

void AppShell::registerHotKeys(bool searchKey) { palette_->registerHotKeys(searchKey); }

// The model reaches the tray's panel through its program port (showPopover).
void AppShell::wirePopover() {}

void AppShell::listenForLaunches() {
    channel_.listen([this](InstanceRequest request) {
        QMetaObject::invokeMethod(this, [this, request = std::move(request)] { handle(request); }, Qt::QueuedConnection);
    });
}

void AppShell::startModel() { model().start(); }

void AppShell::trackLaunch() { analytics_.trackLaunch(); }

void AppShell::sendCrashReports() {
    CrashReports::sendPending(crashFolder_, analytics_);
}

bool AppShell::searchHotkeyEnabled() {
    return model().settings().defaults().boolean("searchHotkeyEnabled").value_or(true);
}

bool AppShell::nothingSetUp() {
    for (const auto& cloud : model().clouds.get()) {
        if (!cloud->store()) return false;
        try {
            if (cloud->store()->account()) return false;
        } catch (...) {
            return false;
        }
    }
    return true;
}

bool AppShell::anyCloudConnected() { return !model().connectedClouds().empty(); }

void AppShell::setOnboarded() { model().setOnboarded(true); }

void AppShell::startJobs() { model().startJobs(); }

void AppShell::showPopoverOnce() { model().showPopoverOnce(); }

bool AppShell::showInTaskbar() { return defaults_.boolean("showInDock", true); }

void AppShell::openSettings(const std::optional<std::string>& pane) {
    if (!startUp_.launched()) return;
    if (ui_.onboardingOpen()) ui_.bringForward();
    else ui_.openSettings(pane);
}

void AppShell::announceUpdate(const UpdateRelease& release) {
    ui_.alert("tarvel drive " + release.version + " is out",
              "update it with your package manager. what's new: " + release.url);
}

void AppShell::handle(const InstanceRequest& request) {
    appLog().info("handling {} with {} arguments", pub(std::string(verbName(request.verb))), pub(request.args.size()));
    switch (request.verb) {
        case InstanceRequest::Verb::activate:
            openSettings(std::nullopt);
            return;
        case InstanceRequest::Verb::openURLs:
            router_.handleURLs(request.args);
            return;
        case InstanceRequest::Verb::copyLink:
            ui_.copyShareLinks({request.args.begin(), request.args.end()});
            return;
        case InstanceRequest::Verb::addFromCloud:
            if (!request.args.empty()) ui_.addFromCloud(request.args.front());
            return;
    }
}

void AppShell::requestQuit(bool systemQuit) { start(quit(systemQuit)); }

Task<void> AppShell::quit(bool systemQuit) {
    // The shell lives until the event loop has ended; the answer comes on the main
    // thread, at once or after the unsaved-edit rescan.
    const QuitFlow::Reply reply = co_await quitFlow_.shouldTerminate(systemQuit);
    if (reply == QuitFlow::Reply::now) finish();
}

void AppShell::showGuide() {
    if (onboarding_) onboarding_->showFuseGuide();
}

bool AppShell::paletteShown() {
    return (palette_ && palette_->palette().visible.get()) || (tray_ && tray_->popoverPending());
}

Subscription AppShell::watchPalette(std::function<void()> changed) {
    if (!palette_) return Subscription();
    return palette_->palette().visible.observe([changed = std::move(changed)](bool) { changed(); });
}

std::vector<LessonOffer> AppShell::lessons() { return tutorial_ ? tutorial_->lessons() : std::vector<LessonOffer>{}; }

void AppShell::startLesson(const std::string& id) {
    if (tutorial_) tutorial_->startLesson(id);
}

std::string AppShell::theme() {
    // Read as the look reads it: the application's own defaults, then the shared
    // suite the settings window writes (none before the model exists).
    return ThemeSetting(&defaults_.suite(), host_ ? &model().settings().defaults() : nullptr).currentTheme();
}

void AppShell::setTheme(const std::string& theme) {
    appLog().info("theme set to {}", pub(theme));
    // Through the look once it is made: the windows follow at once.
    if (look_) look_->setting().setTheme(theme);
    else ThemeSetting(&defaults_.suite(), &model().settings().defaults()).setTheme(theme);
}

void AppShell::setSearchHotkey(bool on) {
    model().writableSettings().setSearchHotkeyEnabled(on);
    if (palette_) palette_->setSearchKey(on);
}

void AppShell::storeQuitStarted() {
    defaults_.set("quitStarted", true);
    // Newer launches wait for this copy from here on instead of handing over.
    channel_.setQuitting();
}

void AppShell::unmountForced(std::function<void()> done) {
    appLog().info("quitting: unmounting the drive");
    // The drive outlives the shell when the 10 s limit ends the program first.
    offMain([drive = host_->drive()] { drive->mount.unmountDrive(true); },
            [done = std::move(done)] {
                appLog().info("quitting: the drive's unmount has ended");
                done();
            });
}

void AppShell::finish() {
    appLog().info("quitting now");
    channel_.setQuitting();
    // exit, not quit: quit asks every window to close and is dropped when one keeps
    // itself (the settings window hides instead of closing); the quit flow has decided.
    QCoreApplication::exit(0);
}

void AppShell::willTerminate() {
    if (!startUp_.launched()) return;
    analytics_.trackSessionEnd();
    model().stopJobs();
    if (!quitFlow_.quitting()) host_->drive()->mount.unmountDrive(true);
    inhibitor_.release();
    // Alerts still open at the quit: each would have gone when closed, and no
    // window owns them (a first run may have had only the onboarding on screen).
    std::vector<QPointer<QWidget>> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->testAttribute(Qt::WA_DeleteOnClose)) open.emplace_back(w);
    for (const QPointer<QWidget>& w : open) delete w.data();  // one may own another
}

}  // namespace tarvel::app
