// Fetching folders from the cloud: one shared fetch per folder, paged, under a
// watchdog, resuming where an interrupted fetch stopped; background refreshes.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "Encryption/DriveNameCipher.h"
#include "Platform/KeptThreads.h"
#include "Store/CloudProperties.h"

namespace tarvel {

void DriveVolume::startFetch(Lock&, const std::string& folderKey) {
    if (fetched_.count(folderKey) || fetching_.count(folderKey)) return;
    if (!relistQueue_.insert(folderKey).second) return;
    if (relisting_ > 3) return;
    ++relisting_;
    if (!tasks_.start([this](std::stop_token stop) { runRelist(stop); })) --relisting_;
}

void DriveVolume::runRelist(std::stop_token stop) {
    Lock l(mutex_);
    while (!relistQueue_.empty() && !stop.stop_requested()) {
        std::string folder = *relistQueue_.begin();
        relistQueue_.erase(relistQueue_.begin());
        try {
            if (!store().item(folder)) continue;
        } catch (const std::exception&) {
            continue;
        }
        std::optional<std::set<std::string>> before;
        try {
            std::set<std::string> ids;
            for (const Item& it : store().children(folder)) ids.insert(it.driveId);
            before = std::move(ids);
        } catch (const std::exception&) {
        }
        fetchListing(l, folder, std::nullopt);
        if (fetched_.count(folder) && before) {
            try {
                std::set<std::string> after;
                for (const Item& it : store().children(folder)) after.insert(it.driveId);
                if (after != *before) setup_.postPulled();
            } catch (const std::exception&) {
            }
        }
    }
    --relisting_;
}

void DriveVolume::fetchListing(Lock& l, const std::string& folderKey, std::optional<Account> account) {
    std::optional<std::string> root;
    try {
        root = rootKey(l);
    } catch (const std::exception&) {
    }
    // An emptied store (a reset elsewhere) means every folder is fetched again. The
    // check is one store read; lookups in the root ask it at most once a second.
    Duration now = clock().uptime();
    if (root && folderKey == *root &&
        (!fetched_.count(folderKey) || !emptyCheckedAt_ || now - *emptyCheckedAt_ >= std::chrono::seconds(1))) {
        emptyCheckedAt_ = now;
        try {
            if (!store().hasChildren(*root)) {
                fetched_.clear();
                partial_.clear();
            }
        } catch (const std::exception&) {
        }
    }
    if (fetched_.count(folderKey)) return;
    if (!account) {
        try {
            account = store().account();
        } catch (const std::exception&) {
        }
    }
    try {
        if (store().isPendingCreate(folderKey)) {
            fetched_.insert(folderKey);
            return;
        }
    } catch (const std::exception&) {
    }
    // Names of a locked encrypted cloud cannot be read: its listings come from the store.
    if (account && account->encryptionEnabled && !masterKey()) return;
    std::shared_future<void> running;
    if (auto it = fetching_.find(folderKey); it != fetching_.end()) {
        running = it->second;
    } else {
        if (!partial_.count(folderKey)) {
            PartialListing p;
            try {
                for (Item& it : store().children(folderKey)) {
                    std::string id = it.driveId;
                    p.before.emplace(std::move(id), std::move(it));
                }
            } catch (const std::exception&) {
                return;
            }
            p.anchored = account && account->changesPageToken;
            p.started = clock().now();
            partial_[folderKey] = std::move(p);
        }
        auto done = std::make_shared<std::promise<void>>();
        running = done->get_future().share();
        fetching_[folderKey] = running;
        bool started = tasks_.start([this, folderKey, done](std::stop_token stop) {
            runFetch(folderKey, stop);
            done->set_value();
        });
        if (!started) {
            fetching_.erase(folderKey);
            return;
        }
    }
    unlocked(l, [&] { running.wait(); });
}

void DriveVolume::runFetch(const std::string& folderKey, std::stop_token stop) {
    std::stop_source pages;
    {
        std::stop_callback forward(stop, [&] { pages.request_stop(); });
        // The watchdog cuts a fetch that runs past the listing timeout; the next
        // fetch resumes at the saved page token.
        KeptThreads::Scoped watchdog([this, &pages](std::stop_token quiet) {
            if (clock().sleepFor(setup_.listingTimeout, quiet)) pages.request_stop();
        });
        runPages(folderKey, pages.get_token());
    }
    Lock l(mutex_);
    fetching_.erase(folderKey);
    if (fetching_.empty() && partial_.empty()) removedDuringFetch_.clear();
}

void DriveVolume::runPages(const std::string& folderKey, std::stop_token stop) {
    Lock l(mutex_);
    for (;;) {
        auto entry = partial_.find(folderKey);
        if (entry == partial_.end()) return;
        std::optional<std::string> token = entry->second.page;
        FileList page;
        try {
            page = unlocked(l, [&] { return setup_.drive->list(folderKey, token, stop); });
        } catch (...) {
            if (stop.stop_requested()) return;  // keeps its page: the next fetch resumes there
            if (auto again = partial_.find(folderKey); again != partial_.end()) again->second.page.reset();
            return;
        }
        bool more = applyPage(l, page.files, folderKey, page.nextPageToken);
        if (!more || !page.nextPageToken || stop.stop_requested()) return;
    }
}

bool DriveVolume::applyPage(Lock& l, const std::vector<DriveFile>& files, const std::string& folderKey,
                            const std::optional<std::string>& nextPage) {
    if (!partial_.count(folderKey)) return false;
    std::optional<Account> account;
    try {
        account = store().account();
    } catch (const std::exception&) {
        return false;
    }
    if (!account) return false;
    if (cachedRoot_ && *cachedRoot_ != account->rootId) return false;
    std::set<std::string> pageIds;
    for (const DriveFile& f : files) pageIds.insert(f.id);
    std::set<std::string> gone = setup_.uploads->recentlyGone(pageIds);
    std::vector<const DriveFile*> kept;
    std::vector<std::string> ids;
    for (const DriveFile& f : files) {
        if (CloudProperties::isHiddenInternal(f)) continue;
        if (f.isAppAuthorized && !*f.isAppAuthorized) continue;
        if (removedDuringFetch_.count(f.id) || gone.count(f.id)) continue;
        kept.push_back(&f);
        ids.push_back(f.id);
    }
    try {
        // Rows the store already has are left to the change feed: only new files
        // are made into rows (names decrypted, properties read).
        std::set<std::string> known = store().existingIDs(ids);
        std::vector<Item> rows;
        std::optional<DriveNameCipher> cipher;
        for (const DriveFile* f : kept)
            if (!known.count(f->id)) rows.push_back(itemOf(*f, cipher));
        if (!rows.empty()) store().upsertRemote(std::move(rows));
    } catch (const std::exception&) {
        return false;
    }
    // The map may have changed only through this call: look the entry up again.
    auto entry = partial_.find(folderKey);
    if (entry == partial_.end()) return true;
    entry->second.seen.insert(pageIds.begin(), pageIds.end());
    entry->second.page = nextPage;
    if (nextPage) return true;
    PartialListing listing = std::move(entry->second);
    partial_.erase(entry);
    finishListing(l, folderKey, listing);
    fetched_.insert(folderKey);
    // Without a feed the time still says the folder was listed completely: its rows
    // are served at once on the next run while a fetch checks them.
    if (listing.anchored || !setup_.pull) {
        try {
            store().markListed(folderKey);
        } catch (const std::exception&) {
        }
    }
    return true;
}

void DriveVolume::finishListing(Lock&, const std::string& folderKey, const PartialListing& listing) {
    try {
        // Whole rows are read only when something the listing did not see is left.
        bool unseen = false;
        for (const auto& k : store().childKeys(folderKey))
            if (!listing.seen.count(k.driveId)) {
                unseen = true;
                break;
            }
        if (!unseen) return;
        std::vector<std::string> candidates;
        for (const Item& it : store().children(folderKey)) {
            if (listing.seen.count(it.driveId)) continue;
            auto before = listing.before.find(it.driveId);
            if (before != listing.before.end() && before->second == it) candidates.push_back(it.driveId);
        }
        if (candidates.empty()) return;
        std::set<std::string> local = store().changedLocally(listing.started);
        std::erase_if(candidates, [&](const std::string& id) { return local.count(id) != 0; });
        std::set<std::string> goneSet;
        std::map<std::string, std::vector<std::string>> below;
        for (const std::string& id : candidates) {
            goneSet.insert(id);
            try {
                below[id] = store().descendants(id);
                goneSet.insert(below[id].begin(), below[id].end());
            } catch (const std::exception&) {
            }
        }
        std::set<std::string> protectedIds;
        for (const auto& [k, s] : scratch_) {
            if (goneSet.count(k) || goneSet.count(s.parent)) {
                protectedIds.insert(k);
                protectedIds.insert(s.parent);
            }
        }
        std::vector<std::string> goneList(goneSet.begin(), goneSet.end());
        for (const Upload& u : store().openUploads(goneList)) {
            protectedIds.insert(u.parentId);
            if (u.targetDriveId) protectedIds.insert(*u.targetDriveId);
        }
        for (const std::string& id : store().pendingIds(goneList)) protectedIds.insert(id);
        for (const std::string& id : candidates) {
            std::vector<std::string> subtree;
            try {
                subtree = store().descendants(id);
            } catch (const std::exception&) {
                continue;
            }
            subtree.push_back(id);
            bool keep = false;
            for (const std::string& s : subtree)
                if (protectedIds.count(s)) keep = true;
            if (keep) continue;
            try {
                store().remove(id);
            } catch (const std::exception&) {
                continue;
            }
            for (const std::string& s : subtree) fetched_.erase(s);
        }
    } catch (const std::exception&) {
        // A failed read ends the step without a change.
    }
}

}  // namespace tarvel
