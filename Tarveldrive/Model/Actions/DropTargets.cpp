/*
 * Collects a short list of folders from the stores of the connected clouds. folderRows gathers the
 * recent folders of each cloud, keeps those liveFolder accepts, sorts them together and cuts the
 * list to the limit. Only when rows are still missing does fillFromRoot append folders from the
 * default cloud.
 */
#include "Tarveldrive/Model/Actions/DropTargets.h"

#include <algorithm>

namespace tarvel::app {

namespace {

bool liveFolder(const MetadataStore& store, const std::string& id) {
    try {
        std::optional<Item> item = store.item(id);
        return item && !item->trashedAt;
    } catch (const std::exception&) {
        return false;
    }
}

void fillFromRoot(const AppModel& model, std::vector<RecentFolder>& rows) {
    std::shared_ptr<Cloud> cloud = model.defaultConnectedCloud();
    if (!cloud || !cloud->store()) return;
    std::optional<Account> account;
    std::vector<Item> items;
    try {
        account = cloud->store()->account();
        if (!account) return;
    } catch (const std::exception&) {
        return;
    }
    try {
        items = cloud->store()->children(account->rootId);
    } catch (const std::exception&) {
        return;
    }
    for (const Item& item : items) {
        if (rows.size() >= size_t(DropTargets::maxRows)) return;
        if (!item.isFolder || item.trashedAt || item.name.starts_with(".")) continue;
        // A root folder may already be listed as a recent one, so ids are compared before adding.
        bool listed = std::any_of(rows.begin(), rows.end(), [&](const RecentFolder& r) { return r.id == item.driveId; });
        if (!listed) rows.push_back(RecentFolder{item.driveId, item.name, SystemTime{}});
    }
}

}  // namespace

std::vector<RecentFolder> DropTargets::folderRows(const AppModel& model) {
    std::vector<RecentFolder> rows;
    for (const std::shared_ptr<Cloud>& cloud : model.connectedClouds()) {
        if (!cloud->store()) continue;
        std::vector<RecentFolder> recent;
        try {
            // Asks each cloud for a full list, since the newest folders may all belong to one
            // cloud.
            recent = cloud->store()->recentFolders(maxRows);
        } catch (const std::exception&) {
            continue;
        }
        for (RecentFolder& r : recent)
            if (liveFolder(*cloud->store(), r.id)) rows.push_back(std::move(r));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RecentFolder& a, const RecentFolder& b) { return a.usedAt > b.usedAt; });
    if (rows.size() > size_t(maxRows)) rows.resize(size_t(maxRows));
    // Filling comes after the sort, so root folders stay below the recent ones whatever their time
    // holds.
    if (rows.size() < size_t(maxRows)) fillFromRoot(model, rows);
    return rows;
}

}  // namespace tarvel::app
