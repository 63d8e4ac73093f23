#include "Tarveldrive/App/AppShell.h"

#include "Tarveldrive/Model/Analytics/CrashReports.h"
#include "TarvelCore/CloudRecords/LinkPath.h"
#include "TarvelCore/Platform/Locations.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "TarvelCore/Store/Paths.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <ctime>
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

AppShell::AppShell(UnixInstanceChannel& channel, std::filesystem::path crashFolder)
    : channel_(channel),
      crashFolder_(std::move(crashFolder)),
      defaults_(Defaults::standard()),
      analytics_(AnalyticsConfig::current(), transport_, Clock::system(), defaults_,
                 [this] {
                     // The theme setting as the theme code stores it ("dark" was its old name).
                     std::string theme = defaults_.string("theme", "light");
                     return theme == "dark" ? std::string("night") : theme;
                 }),
      router_(UrlRouter::coreHooks([this] {
          if (window_) window_->bringForward();
      })),
      drive_(std::make_shared<Drive>([self = QPointer<AppShell>(this)](std::function<void()> work) {
          QMetaObject::invokeMethod(qApp, [self, work = std::move(work)] {
              if (self) work();
          }, Qt::QueuedConnection);
      })),
      quitFlow_({
          [this] { return startUp_.launched(); },
          [this] { return drive_->mount.isMounted().has_value(); },
          // Pending uploads and unsaved edits are counted by the application model.
          [] { return false; },
          [this] { return window_ != nullptr; },
          [this] {
              if (window_) window_->bringForward();
          },
          [this] {
              defaults_.set("quitStarted", true);
              // Newer launches wait for this copy from here on instead of handing over.
              channel_.setQuitting();
          },
          [this](bool keep) { drive_->mount.setKeepUnmounted(keep); },
          [] {},
          [] {},
          [this](std::function<void()> done) {
              QPointer<AppShell> self(this);
              std::thread([drive = drive_, self, done = std::move(done)]() mutable {
                  drive->mount.unmountDrive(true);
                  QMetaObject::invokeMethod(qApp, [self, done = std::move(done)] {
                      if (self) done();
                  }, Qt::QueuedConnection);
              }).detach();
          },
          [this](Duration d, std::function<void()> f) { after(d, std::move(f)); },
          [this] { finish(); },
      }),
      startUp_(*this, defaults_, [this](Duration d, std::function<void()> f) { after(d, std::move(f)); }, thisBuild()),
      updater_(FeedUpdater::fromBundle(), HttpSession::shared(),
               [self = QPointer<AppShell>(this)](std::function<void()> work) {
                   QMetaObject::invokeMethod(qApp, [self, work = std::move(work)] {
                       if (self) work();
                   }, Qt::QueuedConnection);
               },
               [this](UpdateRelease release) { announceUpdate(release); }) {
    connect(&signals_, &SignalPipe::systemQuit, this, [this](int) { requestQuit(true); });
    connect(&inhibitor_, &ShutdownInhibitor::systemQuit, this, [this] { requestQuit(true); });
}

AppShell::~AppShell() = default;

AppShell::Drive::Drive(DriveMount::Post post)
    : mount(control, Paths::forAppGroup(Paths::bundleAppGroup()).fsResourceDir(), [] { return LinkPath::mount(); },
            std::move(post)) {}

void AppShell::after(Duration delay, std::function<void()> work) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), this, std::move(work));
}

bool AppShell::decideQuietLaunch(bool autostart) {
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return startUp_.decideQuietLaunch(std::chrono::seconds(boot.tv_sec), autostart);
}

void AppShell::startUp() {
    startUp_.run();
    updater_.start();
    // No tray yet: the window is the only sign the program runs, so it shows even when
    // the start-up chose none, just without taking the focus.
    if (!window_) {
        openSettings(std::nullopt);
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
}

void AppShell::listenForLaunches() {
    channel_.listen([this](InstanceRequest request) {
        QMetaObject::invokeMethod(this, [this, request = std::move(request)] { handle(request); }, Qt::QueuedConnection);
    });
}

void AppShell::trackLaunch() { analytics_.trackLaunch(); }

void AppShell::announceUpdate(const UpdateRelease& release) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("tarvel drive ") + QString::fromStdString(release.version) +
                                                              QStringLiteral(" is out"),
                                QStringLiteral("update it with your package manager. what's new: ") +
                                    QString::fromStdString(release.url),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AppShell::sendCrashReports() {
    CrashReports::sendPending(crashFolder_, Locations::home().string(),
                              [this](nlohmann::json properties) { analytics_.track("app_crash", std::move(properties)); });
}

void AppShell::openSettings(const std::optional<std::string>&) {
    if (!window_) {
        window_ = std::make_unique<PlaceholderWindow>();
        connect(window_.get(), &PlaceholderWindow::quitRequested, this, [this] { requestQuit(false); });
        connect(window_.get(), &PlaceholderWindow::settingsRequested, this, [this] { window_->bringForward(); });
    }
    window_->bringForward();
}

void AppShell::showOnboarding() { openSettings(std::nullopt); }

bool AppShell::settingsVisibleOrMinimised() { return window_ && (window_->isVisible() || window_->isMinimized()); }

void AppShell::handle(const InstanceRequest& request) {
    appLog().info("handling {} with {} arguments", pub(std::string(verbName(request.verb))), pub(request.args.size()));
    switch (request.verb) {
        case InstanceRequest::Verb::activate:
            if (startUp_.launched()) openSettings(std::nullopt);
            return;
        case InstanceRequest::Verb::openURLs:
            router_.handleURLs(request.args);
            return;
        case InstanceRequest::Verb::copyLink:
        case InstanceRequest::Verb::addFromCloud:
            // Share links and adding from a cloud belong to the application model.
            if (window_) window_->bringForward();
            return;
    }
}

void AppShell::requestQuit(bool systemQuit) {
    switch (quitFlow_.shouldTerminate(systemQuit)) {
        case QuitFlow::Reply::now: finish(); return;
        case QuitFlow::Reply::cancel:
        case QuitFlow::Reply::later: return;
    }
}

void AppShell::finish() {
    channel_.setQuitting();
    QCoreApplication::quit();
}

void AppShell::willTerminate() {
    if (!startUp_.launched()) return;
    analytics_.trackSessionEnd();
    if (!quitFlow_.quitting()) drive_->mount.unmountDrive(true);
    inhibitor_.release();
}

}  // namespace tarvel::app
