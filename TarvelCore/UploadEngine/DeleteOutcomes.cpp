// How one delete attempt ends: landed (forget the tree, remember the ids for listings
// for 120 s), kept because the cloud's state forbids it (the item comes back and the
// refusal is logged for the user), or failed and tried again after a delay.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Platform/Log.h"
#include "Platform/Notices.h"
#include "Store/StoreDate.h"

#include <cmath>

namespace tarvel {

namespace {

using namespace std::chrono_literals;

// recentlyGone has its own constant of this name. The purge here must not use a shorter time, or
// ids would vanish while listings still ask for them.
constexpr Duration kGoneFor = 120s;

const Logger& deletesLog() {
    static const Logger log("com.tarveldrive", "deletes");
    return log;
}

}  // namespace

std::vector<std::string> UploadEngine::deleteLanded(Lock&, const std::string& id, const std::optional<Item>& item) {
    std::vector<std::string> removed = store_.forgetTree(id, item);
    if (!removed.empty()) {
        const Duration now = clock_.uptime();
        // landedMutex_ guards this map on its own because recentlyGone reads it without the
        // engine's lock.
        std::lock_guard l(landedMutex_);
        std::erase_if(landedGone_, [&](const auto& e) { return now - e.second >= kGoneFor; });
        for (const std::string& gone : removed) landedGone_[gone] = now;
    }
    urgent_.erase(id);
    urgentFailure_.erase(id);
    notify();
    return removed;
}

std::optional<Item> UploadEngine::refusedItem(const DriveFile& file) {
    const bool encrypted = file.appProperties && file.appProperties->count("tdEnc") &&
                           file.appProperties->at("tdEnc") == "1";
    // Without the key the encrypted name cannot be read, so no row is returned and keep hands the
    // store only the id and the reason.
    if (encrypted && !nameKey()) return std::nullopt;
    return item(file);
}

void UploadEngine::keep(Lock&, const std::string& id, const std::optional<DriveFile>& file, const std::string& reason) {
    std::optional<Item> row = file ? refusedItem(*file) : std::nullopt;
    store_.refuseDelete(id, row, "delete", reason);
    urgent_.erase(id);
    deletesLog().info("kept: {}", pub(reason));
    notify();
    if (notifier_) notifier_(Notices::kPulled);
}

void UploadEngine::deleteFailed(Lock& lock, std::exception_ptr error, const PendingDelete& pending) {
    if (isCancellation(error)) return;
    // pending was read before the attempt counter went up, so n is the number of the try that just
    // failed.
    const int64_t n = pending.attempts + 1;
    double delay;
    std::optional<DriveError> drive;
    std::optional<EngineError> engine;
    try {
        std::rethrow_exception(error);
    } catch (const DriveError& e) {
        drive = e;
    } catch (const EngineError& e) {
        engine = e;
    } catch (...) {
    }
    if (isOffline(error)) {
        // Doubles up to a cap: 2 s after the first try, 256 s after the eighth, 300 s from the
        // ninth on.
        delay = std::min(std::pow(2.0, double(std::min<int64_t>(n, 9))), 300.0);
    } else if ((drive && drive->kind() == DriveError::Kind::signedOut) ||
               (engine && engine->kind() == EngineError::Kind::locked)) {
        delay = 600;
    } else if (drive && (drive->kind() == DriveError::Kind::quotaExceeded ||
                         drive->kind() == DriveError::Kind::dailyUploadCapReached)) {
        delay = 3600;
    } else {
        // 1 s after the first try, 8 s after the fourth, 64 s from the seventh on.
        delay = double(int64_t(1) << std::clamp<int64_t>(pending.attempts, 0, 6));
    }
    const double retryAt = StoreDate::seconds(clock_.now()) + delay;
    try {
        store_.pool().write([&](db::WriteTx& tx) {
            store_.setDeleteRetry(tx, pending.driveId, StoreDate::fromSeconds(retryAt));
        });
    } catch (...) {
    }
    planDirty_ = true;
    wakeDeletes(lock, delay);
    // landDeletes polls this map to end its wait early, so the error is stored only for ids that
    // were hurried.
    if (urgent_.count(pending.driveId)) urgentFailure_[pending.driveId] = error;
}

}  // namespace tarvel
