#include "Tarveldrive/Model/Update/AutoUpdater.h"

namespace tarvel::app {

AutoUpdater::AutoUpdater(Updater& updater, Hooks hooks) : updater_(updater), hooks_(std::move(hooks)) {}

AutoUpdater::~AutoUpdater() {
    stop(retry_);
    stop(relaunchRetry_);
    stop(fallback_);
}

void AutoUpdater::stop(Cancel& timer) {
    if (timer) timer();
    timer = nullptr;
}

void AutoUpdater::willInstallOnQuit(const std::string& version, std::function<void()> install) {
    install_ = std::move(install);
    if (hooks_.logInfo) hooks_.logInfo("update " + version + " ready; installing when the drive is idle");
    installWhenIdle();
}

void AutoUpdater::installWhenIdle() {
    if (!install_ || hooks_.quitting() || unmounting_) return;
    if (!updater_.automaticallyDownloads()) {
        install_ = nullptr;
        stop(retry_);
        return;
    }
    hooks_.setKeepUnmounted(true);
    unmounting_ = true;  // from the idle test to the unmount's answer
    start(installIfIdle());
}

Task<void> AutoUpdater::installIfIdle() {
    std::weak_ptr<bool> alive = alive_;
    // The drive is unmounted only when it is idle: the idle test comes first.
    const bool idle = co_await hooks_.driveIdle();
    if (alive.expired()) co_return;
    if (!idle || !install_ || hooks_.quitting()) {
        unmounting_ = false;
        if (hooks_.quitting()) co_return;  // the quit holds the drive unmounted now
        hooks_.setKeepUnmounted(false);
        if (install_) scheduleInstallRetry();
        co_return;
    }
    hooks_.unmount([this](bool unmounted) {
        unmounting_ = false;
        if (!unmounted || !install_) {
            hooks_.setKeepUnmounted(false);
            if (install_) scheduleInstallRetry();
            return;
        }
        auto install = std::move(install_);
        install_ = nullptr;
        stop(retry_);
        installing_ = true;
        hooks_.track("update_auto_installed");
        stop(fallback_);
        fallback_ = hooks_.after(kRelaunchFallback, [this] {
            fallback_ = nullptr;
            relaunchFallback();
        });
        install();
    });
}

void AutoUpdater::scheduleInstallRetry() {
    if (retry_) return;  // one timer, however many notices
    retry_ = hooks_.after(kInstallRetry, [this] {
        retry_ = nullptr;
        // Repeats until an install or a drop stops it.
        if (install_) scheduleInstallRetry();
        installWhenIdle();
    });
}

bool AutoUpdater::shouldPostponeRelaunch(std::function<void()> resume) {
    if (installing_ || !hooks_.isMounted()) return false;
    relaunch_ = std::move(resume);
    stop(relaunchRetry_);
    // The first look comes just after this answer: it lets the relaunch go when
    // nothing is left to finish, and asks otherwise.
    relaunchRetry_ = hooks_.after(Duration::zero(), [this] {
        relaunchRetry_ = nullptr;
        start(firstRelaunchLook());
    });
    return true;
}

Task<void> AutoUpdater::firstRelaunchLook() {
    std::weak_ptr<bool> alive = alive_;
    co_await hooks_.refreshUnsavedEdits();
    if (alive.expired() || !relaunch_) co_return;
    if (!hooks_.workToFinish()) {
        if (auto go = takeRelaunch()) go();
        co_return;
    }
    scheduleRelaunchRetry();
    hooks_.askQuit();
}

void AutoUpdater::scheduleRelaunchRetry() {
    relaunchRetry_ = hooks_.after(kRelaunchRetry, [this] {
        relaunchRetry_ = nullptr;
        if (relaunch_) start(relaunchLook());
    });
}

Task<void> AutoUpdater::relaunchLook() {
    std::weak_ptr<bool> alive = alive_;
    const bool idle = co_await hooks_.driveIdle();
    if (alive.expired() || !relaunch_) co_return;
    if (idle) {
        if (auto go = takeRelaunch()) go();
        co_return;
    }
    scheduleRelaunchRetry();
}

std::function<void()> AutoUpdater::takeRelaunch() {
    auto handler = std::move(relaunch_);
    relaunch_ = nullptr;
    stop(relaunchRetry_);
    return handler;
}

void AutoUpdater::willRelaunch() { hooks_.setQuitConfirmed(true); }

void AutoUpdater::installAborted() {
    installing_ = false;
    if (!hooks_.quitting()) {
        hooks_.setKeepUnmounted(false);
        hooks_.setQuitConfirmed(false);
    }
}

void AutoUpdater::relaunchFallback() {
    if (!installing_) return;
    installing_ = false;
    hooks_.setKeepUnmounted(false);
    hooks_.setQuitConfirmed(false);
    if (hooks_.logError) hooks_.logError("update didn't relaunch in 10 min; remounting");
    if (hooks_.readyToMount()) hooks_.mountInBackground();
}

}  // namespace tarvel::app
