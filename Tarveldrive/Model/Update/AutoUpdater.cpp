#include "Tarveldrive/Model/Update/AutoUpdater.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

AutoUpdater::AutoUpdater(Updater& updater, Program& program) : updater_(updater), program_(program) {}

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
    appLog().info("update {} ready; installing when the drive is idle", pub(version));
    installWhenIdle();
}

void AutoUpdater::installWhenIdle() {
    if (!install_ || program_.quitting() || unmounting_) return;
    if (!updater_.automaticallyDownloads()) {
        install_ = nullptr;
        stop(retry_);
        return;
    }
    program_.setKeepUnmounted(true);
    unmounting_ = true;  // from the idle test to the unmount's answer
    start(installIfIdle());
}

Task<void> AutoUpdater::installIfIdle() {
    std::weak_ptr<bool> alive = alive_;
    // The drive is unmounted only when it is idle: the idle test comes first.
    const bool idle = co_await program_.driveIdle();
    if (alive.expired()) co_return;
    if (!idle || !install_ || program_.quitting()) {
        unmounting_ = false;
        if (program_.quitting()) co_return;  // the quit holds the drive unmounted now
        program_.setKeepUnmounted(false);
        if (install_) scheduleInstallRetry();
        co_return;
    }
    program_.unmountPlain([this](bool unmounted) {
        unmounting_ = false;
        if (!unmounted || !install_) {
            program_.setKeepUnmounted(false);
            if (install_) scheduleInstallRetry();
            return;
        }
        auto install = std::move(install_);
        install_ = nullptr;
        stop(retry_);
        installing_ = true;
        program_.track("update_auto_installed");
        stop(fallback_);
        fallback_ = program_.afterCancellable(kRelaunchFallback, [this] {
            fallback_ = nullptr;
            relaunchFallback();
        });
        install();
    });
}

void AutoUpdater::scheduleInstallRetry() {
    if (retry_) return;  // one timer, however many notices
    retry_ = program_.afterCancellable(kInstallRetry, [this] {
        retry_ = nullptr;
        // Repeats until an install or a drop stops it.
        if (install_) scheduleInstallRetry();
        installWhenIdle();
    });
}

bool AutoUpdater::shouldPostponeRelaunch(std::function<void()> resume) {
    if (installing_ || !program_.isMounted()) return false;
    relaunch_ = std::move(resume);
    stop(relaunchRetry_);
    // The first look comes just after this answer: it lets the relaunch go when
    // nothing is left to finish, and asks otherwise.
    relaunchRetry_ = program_.afterCancellable(Duration::zero(), [this] {
        relaunchRetry_ = nullptr;
        start(firstRelaunchLook());
    });
    return true;
}

Task<void> AutoUpdater::firstRelaunchLook() {
    std::weak_ptr<bool> alive = alive_;
    co_await program_.refreshUnsavedEdits();
    if (alive.expired() || !relaunch_) co_return;
    if (!program_.workToFinish()) {
        if (auto go = takeRelaunch()) go();
        co_return;
    }
    scheduleRelaunchRetry();
    program_.askQuit();
}

void AutoUpdater::scheduleRelaunchRetry() {
    relaunchRetry_ = program_.afterCancellable(kRelaunchRetry, [this] {
        relaunchRetry_ = nullptr;
        if (relaunch_) start(relaunchLook());
    });
}

Task<void> AutoUpdater::relaunchLook() {
    std::weak_ptr<bool> alive = alive_;
    const bool idle = co_await program_.driveIdle();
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

void AutoUpdater::willRelaunch() { program_.setQuitConfirmed(true); }

void AutoUpdater::installAborted() {
    installing_ = false;
    if (!program_.quitting()) {
        program_.setKeepUnmounted(false);
        program_.setQuitConfirmed(false);
    }
}

void AutoUpdater::relaunchFallback() {
    if (!installing_) return;
    installing_ = false;
    program_.setKeepUnmounted(false);
    program_.setQuitConfirmed(false);
    appLog().error("update didn't relaunch in 10 min; remounting");
    if (program_.readyToMount()) program_.mountInBackground();
}

}  // namespace tarvel::app
