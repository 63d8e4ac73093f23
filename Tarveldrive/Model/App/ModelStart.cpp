// Connecting the model to the outside world at start, and the small operations
// that start-up uses around it.
#include "Tarveldrive/Model/App/AppModel.h"

#include "Platform/Notices.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

void AppModel::start() {
    tarvel::app::start(refreshAccounts());
    tarvel::app::start(refreshDamage());
    observeUploads();
    MainQueue& q = *parts_.queue;
    observations_.push_back(parts_.notify->observe(Notices::kChanged, q, [this] { observeUploads(); }));
    observations_.push_back(parts_.notify->observe(Notices::kStaleNames, q, [this] { releaseStaleNames(); }));
    releaseStaleNames();
    observations_.push_back(parts_.notify->observe(Notices::kKeptFolder, q, [this] { makeKeptFolderLinks(); }));
    makeKeptFolderLinks();
    networkWatch_ = parts_.network->watch(q, [this](const NetworkPath& path) { pathChanged(path); });
    try {
        parts_.program->startUpdater();
        updaterStarted.set(true);
    } catch (const std::exception& e) {
        appLog().error("updater didn't start: {}", pub(std::string(e.what())));
    }
    if (onboarded()) startJobs();
    if (!connectedClouds().empty() && !readyToMount()) appLog().info("the drive waits for a cloud's encryption choice");
    if (!connectedClouds().empty() && readyToMount()) mountAtLaunch();
}

void AppModel::mountAtLaunch() {
    parts_.background->run([drive = parts_.drive] { drive->mountDrive(); }, [](Result<void> result) {
        try {
            result.get();
        } catch (const std::exception& e) {
            appLog().error("mount at launch failed: {}", pub(std::string(e.what())));
        }
    });
}

void AppModel::setOnboarded(bool value) {
    if (value && !parts_.defaults.boolean("onboarded")) {
        parts_.program->track("onboarding_completed", nlohmann::json::object());
        try {
            parts_.program->registerLoginItem();
        } catch (...) {
            // Starting at log-in is a convenience; onboarding is done either way.
        }
    }
    parts_.defaults.set("onboarded", value);
    onboardedValue.set(value);
}

void AppModel::startJobs() {
    if (jobsStop_) return;
    jobsStop_.emplace();
    tarvel::app::start(tickLoop(jobsStop_->get_token()));
}

void AppModel::stopJobs() {
    if (!jobsStop_) return;
    jobsStop_->request_stop();
    jobsStop_.reset();
}

void AppModel::showPopoverOnce() {
    if (parts_.defaults.boolean("popoverShownOnce")) return;
    parts_.defaults.set("popoverShownOnce", true);
    parts_.program->showPopover();
}

Task<void> AppModel::refreshAccounts() {
    for (const auto& c : connectedClouds()) {
        std::shared_ptr<CloudAccount> account = c->account();
        std::optional<std::string> email;
        bool signedIn = false;
        if (account) {
            auto work = [account] {
                std::optional<std::string> mail;
                bool in = false;
                try {
                    mail = account->email();
                } catch (...) {
                }
                try {
                    in = account->isSignedIn();
                } catch (...) {
                }
                return std::make_pair(mail, in);
            };
            auto answers = co_await parts_.background->run(work);
            email = answers.first;
            signedIn = answers.second;
        }
        if (!email) {
            if (std::optional<Account> row = c->accountRow()) email = row->email;
        }
        c->email.set(email);
        c->signedOut.set(!signedIn);
        appLog().info("cloud {} is {}", pub(c->id().key()), pub(std::string(signedIn ? "signed in" : "signed out")));
    }
}

void AppModel::pathChanged(const NetworkPath& path) {
    bool isOffline = !path.satisfied;
    // Written after the handler returns, in delivery order.
    parts_.queue->post([this, isOffline, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) offline.set(isOffline);
    });
}

}  // namespace tarvel::app
