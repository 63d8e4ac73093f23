// The two-second job loop and its remount check.
#include "Tarveldrive/Model/App/AppModel.h"

#include "DriveVolume/ReadWaits.h"
#include "Platform/Cancelled.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include <algorithm>

namespace tarvel::app {

Task<void> AppModel::tickLoop(std::stop_token stop) {
    for (int64_t tick = 0; !stop.stop_requested(); ++tick) {
        std::vector<std::shared_ptr<Cloud>> connected = connectedClouds();
        bool anyFull = std::any_of(connected.begin(), connected.end(), [](const auto& c) { return c->storageFull(); });
        // A refusal (a sign-out, a changed server key) or uploads failing: asked
        // again each minute, so the reason shows soon and clears once it is over.
        bool anyStuck = std::any_of(connected.begin(), connected.end(), [](const auto& c) {
            return c->signedOut.get() || std::any_of(c->inFlight->begin(), c->inFlight->end(),
                                                     [](const Upload& u) { return u.lastError.has_value(); });
        });
        if (tick == 0 || (anyFull || anyStuck ? tick % 30 == 0 : tick % 450 == 0)) {
            step(tick, "quotas");
            co_await refreshQuotas(true);
        }
        if (tick % 60 == 0) {
            step(tick, "readme");
            co_await readmeJob();
        }
        if (tick % 1800 == 0) {
            step(tick, "trash");
            co_await trashPurgeJob();
            parts_.program->trackDailyActive();
        }
        if (hasActiveUploads()) {
            step(tick, "observe");
            observeUploads();
        }
        if (tick % 5 == 0) {
            step(tick, "pending");
            co_await refreshPending();
            step(tick, "damage");
            co_await refreshDamage();
        }
        std::vector<std::string> reads;
        for (const auto& c : connectedClouds()) {
            std::vector<std::string> names = ReadWaits::names(parts_.paths.scratchDir(c->id()), wallNow());
            reads.insert(reads.end(), names.begin(), names.end());
        }
        waitingReads.set(std::move(reads));
        if ((tick < 30 && tick % 5 == 0) || (tick >= 30 && tick % 30 == 0)) {
            step(tick, "remount check");
            co_await remountCheck();
        }
        try {
            co_await sleepFor(*parts_.queue, tickInterval, stop);
        } catch (const Cancelled&) {
            co_return;  // the model may be gone: touch nothing
        }
    }
}

Task<void> AppModel::remountCheck() {
    if (connectedClouds().empty()) co_return;
    if (parts_.program->updaterInstalling()) co_return;
    if (parts_.drive->isMounted()) co_return;
    if (driveLeftOff()) {
        if (!leftOffLogged_) appLog().info("remount check: the drive stays off until it is turned on");
        leftOffLogged_ = true;
        co_return;
    }
    leftOffLogged_ = false;
    if (!readyToMount()) co_return;
    // Mounting blocks its thread (a process run with its own time limit): off the
    // main queue, awaited so no two remounts overlap.
    auto work = [drive = parts_.drive] {
        try {
            drive->mountDrive();
            return std::optional<std::string>();
        } catch (const std::exception& e) {
            return std::optional<std::string>(readable(e));
        } catch (...) {
            return std::optional<std::string>("unknown error");
        }
    };
    std::optional<std::string> failure = co_await parts_.background->run(work);
    if (!failure) {
        appLog().info("volume mounted on retry");
        mountFailureLogged_ = false;
        co_return;
    }
    if (mountFailureLogged_) co_return;
    appLog().error("mount retry failed: {}", pub(*failure));
    mountFailureLogged_ = true;
}

}  // namespace tarvel::app
