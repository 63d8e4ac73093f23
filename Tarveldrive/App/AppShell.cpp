#include "Tarveldrive/App/AppShell.h"

#include "Tarveldrive/Model/Analytics/CrashReports.h"
#include "TarvelCore/Platform/Locations.h"
#include "TarvelCore/Platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace tarvel::app {

namespace {

const Logger& log() {
    static const Logger logger("com.tarveldrive.app", "app");
    return logger;
}

const char* verbName(InstanceRequest::Verb verb) {
    switch (verb) {
        case InstanceRequest::Verb::activate: return "activate";
        case InstanceRequest::Verb::openURLs: return "open";
        case InstanceRequest::Verb::copyLink: return "copyLink";
        case InstanceRequest::Verb::addFromCloud: return "addFromCloud";
    }
    return "?";
}

}  // namespace

AppShell::AppShell(UnixInstanceChannel& channel, std::filesystem::path crashFolder, bool quietLaunch)
    : channel_(channel),
      crashFolder_(std::move(crashFolder)),
      quiet_(quietLaunch),
      analytics_(AnalyticsConfig::current(), transport_, Clock::system(), Defaults::standard(),
                 [] {
                     // The theme setting as the theme code stores it ("dark" was its old name).
                     std::string theme = Defaults::standard().string("theme", "light");
                     return theme == "dark" ? std::string("night") : theme;
                 }),
      router_(UrlRouter::coreHooks([this] {
          if (window_) window_->bringForward();
      })),
      quitFlow_({
          [this] { return launched_; },
          // Mount control joins the shell with the application model; until then the
          // drive is never the application's to unmount.
          [] { return false; },
          [] { return false; },
          [this] { return window_ != nullptr; },
          [] {},
          // Newer launches wait for this copy from here on instead of handing over.
          [this] { channel_.setQuitting(); },
          [](bool) {},
          [] {},
          [] {},
          [](std::function<void()> done) { done(); },
          [this](Duration d, std::function<void()> f) {
              QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(d), this, std::move(f));
          },
          [this] { finish(); },
      }) {
    connect(&signals_, &SignalPipe::systemQuit, this, [this](int) { requestQuit(true); });
    connect(&inhibitor_, &ShutdownInhibitor::systemQuit, this, [this] { requestQuit(true); });
}

AppShell::~AppShell() = default;

void AppShell::startUp() {
    if (launched_) return;
    launched_ = true;
    channel_.listen([this](InstanceRequest request) {
        QMetaObject::invokeMethod(this, [this, request = std::move(request)] { handle(request); }, Qt::QueuedConnection);
    });
    CrashReports::sendPending(crashFolder_, Locations::home().string(),
                              [this](nlohmann::json properties) { analytics_.track("app_crash", std::move(properties)); });
    window_ = std::make_unique<PlaceholderWindow>();
    connect(window_.get(), &PlaceholderWindow::quitRequested, this, [this] { requestQuit(false); });
    connect(window_.get(), &PlaceholderWindow::settingsRequested, this, [this] { window_->bringForward(); });
    // No tray yet: the window is the only sign the program runs, so it shows even on a
    // quiet launch, just without taking the focus.
    if (quiet_) window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->show();
}

void AppShell::handle(const InstanceRequest& request) {
    log().info("handling {} with {} arguments", pub(std::string(verbName(request.verb))), pub(request.args.size()));
    switch (request.verb) {
        case InstanceRequest::Verb::activate:
            if (launched_ && window_) window_->bringForward();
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
    inhibitor_.release();
    QCoreApplication::quit();
}

}  // namespace tarvel::app
