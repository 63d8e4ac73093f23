// Recounting the work the clouds do not have yet, and publishing it for the
// eject guard.
#include "Tarveldrive/Model/App/AppModel.h"

#include <sys/statvfs.h>

namespace tarvel::app {

namespace {

std::optional<int64_t> statvfsAvailable(const std::filesystem::path& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    unsigned long long bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    if (fs.f_frsize != 0 && bytes / fs.f_frsize != fs.f_bavail) return INT64_MAX;
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

struct Recount {
    std::vector<std::string> unsaved;
    bool diskLow = false;
    struct Counted {
        std::string key;
        int64_t waiting;
        int64_t refused;
    };
    std::vector<Counted> counts;
};

int64_t saturatingSum(std::initializer_list<int64_t> values) {
    int64_t total = 0;
    for (int64_t v : values) {
        if (v < 0) continue;
        total = v > INT64_MAX - total ? INT64_MAX : total + v;
    }
    return total;
}

}  // namespace

Task<void> AppModel::refreshPending() {
    unsavedCheckedAt_ = now();
    std::vector<std::filesystem::path> dirs = scratchDirs();
    std::filesystem::path support = parts_.paths.supportDir();
    std::vector<std::pair<std::string, std::shared_ptr<MetadataStore>>> stores;
    for (const auto& c : connectedClouds())
        if (c->store()) stores.emplace_back(c->key(), c->store());
    auto available = parts_.availableBytes ? parts_.availableBytes : statvfsAvailable;

    // Sidecar scans and count queries: off the main queue.
    auto work = [dirs, support, stores, available] {
        Recount r;
        r.unsaved = scanUnsavedEdits(dirs);
        std::optional<int64_t> free;
        try {
            free = available(support);
        } catch (...) {
        }
        r.diskLow = free && *free < diskFullBelow;
        for (const auto& [key, store] : stores) {
            try {
                PendingWorkCounts n = store->pendingWorkCounts();
                r.counts.push_back({key, saturatingSum({n.deletes, n.creates, n.meta}), n.refused});
            } catch (...) {
                // Left out of both maps this time.
            }
        }
        return r;
    };
    Recount result = co_await parts_.background->run(work);

    unsavedEditNames.set(std::move(result.unsaved));
    macDiskFull.set(result.diskLow);
    std::map<std::string, int64_t> waiting;
    std::map<std::string, int64_t> refused;
    for (const auto& counted : result.counts) {
        waiting[counted.key] = counted.waiting;
        auto baseline = refusedAtLaunch_.try_emplace(counted.key, counted.refused).first->second;
        int64_t since = counted.refused - baseline;
        refused[counted.key] = since < 1 ? 0 : since;
    }
    changesWaiting.set(std::move(waiting));
    changesRefused.set(std::move(refused));
    publishPending();
}

void AppModel::publishPending() {
    PendingRecord record;
    record.uploads = uploadCount();
    record.unsaved = static_cast<int64_t>(unsavedEditNames->size());
    auto [changes, cloudName] = waitingChanges(changesWaiting.get());
    record.changes = changes;
    record.changesCloud = cloudName.value_or("");
    parts_.drive->publishPending(record);
}

}  // namespace tarvel::app
