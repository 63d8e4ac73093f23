// The drive's summary values: computed on each read from the observed state.
#include "Tarveldrive/Model/App/AppModel.h"

#include "DriveVolume/DriveVolume.h"

#include <algorithm>

namespace tarvel::app {

namespace {

bool isActive(const Upload& u) {
    return u.state == UploadState::queued || u.state == UploadState::uploading || u.state == UploadState::committing;
}

}  // namespace

std::vector<Upload> AppModel::activeUploads() const {
    std::vector<Upload> out;
    for (const auto& c : connectedClouds())
        for (const Upload& u : c->inFlight.get())
            if (isActive(u)) out.push_back(u);
    return out;
}

std::vector<Upload> AppModel::unfinishedUploads() const {
    std::vector<Upload> out = activeUploads();
    const std::set<std::string>& ids = cancelling.get();
    std::erase_if(out, [&ids](const Upload& u) { return u.cancelRequested || ids.contains(u.id); });
    return out;
}

bool AppModel::workToFinish() const { return !unsavedEditNames->empty() || !unfinishedUploads().empty(); }

bool AppModel::hasActiveUploads() const {
    for (const auto& c : connectedClouds())
        if (std::any_of(c->inFlight->begin(), c->inFlight->end(), isActive)) return true;
    return false;
}

int64_t AppModel::uploadCount() const {
    int64_t count = 0;
    for (const auto& c : connectedClouds()) count += static_cast<int64_t>(c->inFlight->size());
    return count;
}

bool AppModel::readyToMount() const {
    std::vector<std::shared_ptr<Cloud>> connected = connectedClouds();
    auto ready = [&](const Cloud& c) {
        if (c.encryptionSettled(parts_.defaults)) return true;
        std::optional<Account> row = c.accountRow();
        return row && row->metaId.has_value();
    };
    if (std::none_of(connected.begin(), connected.end(), [&](const auto& c) { return ready(*c); })) return false;
    for (const auto& c : connected) {
        if (ready(*c)) continue;
        std::optional<Account> row = c->accountRow();
        if (!row || row->encryptionChosen) return false;
    }
    return true;
}

BadgeState AppModel::badge() const {
    std::vector<std::shared_ptr<Cloud>> connected = connectedClouds();
    if (std::any_of(connected.begin(), connected.end(), [](const auto& c) { return c->signedOut.get(); }))
        return BadgeState::error;
    if (!troubles().empty()) return BadgeState::error;
    std::vector<Upload> uploads = allUploads();
    if (std::any_of(uploads.begin(), uploads.end(),
                    [](const Upload& u) { return u.state == UploadState::failed && !u.retryAt; }))
        return BadgeState::error;
    if (offline.get()) return BadgeState::offline;
    if (!waitingReads->empty()) return BadgeState::waiting;
    if (syncPaused()) return BadgeState::paused;
    if (!hasActiveUploads()) return BadgeState::idle;
    bool mounted = parts_.drive->isMounted();
    if (!connected.empty() && !mounted) return BadgeState::paused;
    return BadgeState::syncing;
}

std::optional<double> AppModel::timeLeft() const {
    double rate = 0;
    int64_t remaining = 0;
    for (const Upload& u : activeUploads()) {
        auto r = rates->find(u.id);
        if (r != rates->end()) rate += r->second;
        // Saturating: a damaged row's figures never overflow the sum.
        int64_t left = u.size > u.offset ? u.size - u.offset : 0;
        remaining = left > INT64_MAX - remaining ? INT64_MAX : remaining + left;
    }
    if (!(rate > 1.0)) return std::nullopt;
    return static_cast<double>(remaining) / rate;
}

std::pair<int64_t, std::optional<std::string>> AppModel::waitingChanges(
    const std::map<std::string, int64_t>& counts) const {
    int64_t total = 0;
    std::set<std::string> kept;
    for (const auto& [key, count] : counts) {
        if (count <= 0) continue;
        kept.insert(key);
        total = count > INT64_MAX - total ? INT64_MAX : total + count;
    }
    if (kept.empty()) return {0, std::nullopt};
    std::vector<std::string> names;
    for (const auto& c : connectedClouds())
        if (kept.count(c->key())) names.push_back(c->name.get());
    return {total, names.size() == 1 ? names.front() : std::string("your clouds")};
}

std::vector<std::string> AppModel::scanUnsavedEdits(const std::vector<std::filesystem::path>& scratchDirs) {
    std::vector<std::string> names;
    for (const auto& dir : scratchDirs) {
        std::vector<std::string> found = DriveVolume::unsavedEdits(dir);
        names.insert(names.end(), found.begin(), found.end());
    }
    return names;
}

std::vector<std::filesystem::path> AppModel::scratchDirs() const {
    std::vector<std::filesystem::path> dirs;
    for (const auto& c : connectedClouds()) dirs.push_back(parts_.paths.scratchDir(c->id()));
    return dirs;
}

Task<void> AppModel::refreshUnsavedEdits() {
    // Every sidecar of every scratch folder is read: never on the main queue.
    auto work = [dirs = scratchDirs()] { return scanUnsavedEdits(dirs); };
    std::vector<std::string> names = co_await parts_.background->run(work);
    unsavedEditNames.set(std::move(names));
    // The eject guard answers from the same count.
    publishPending();
}

Task<bool> AppModel::driveIdle() {
    co_await refreshUnsavedEdits();
    if (!unsavedEditNames->empty()) co_return false;
    std::vector<Upload> uploads = allUploads();
    co_return std::none_of(uploads.begin(), uploads.end(), [](const Upload& u) {
        return u.state == UploadState::uploading || u.state == UploadState::committing;
    });
}

}  // namespace tarvel::app
