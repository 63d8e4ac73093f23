// Folder listings behind the change-feed gate, and name lookups.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "DriveVolume/ShownNames.h"
#include "Platform/PosixError.h"
#include "Platform/TextFold.h"

namespace tarvel {

bool DriveVolume::isDriveRoot(Lock& l, const std::string& folderKey) {
    try {
        return folderKey == rootKey(l);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<DriveVolume::Node> DriveVolume::list(uint64_t folder) {
    Lock l(mutex_);
    std::string root = rootKey(l);
    std::string folderKey = folder == rootID ? root : key(l, folder);
    GuideTrail::note(folderKey, setup_.scratchDir);
    ensureFresh(l, folderKey);
    startRecovery(l);
    return localListing(l, folderKey, root);
}

void DriveVolume::noteTopListed() { GuideTrail::note("top", setup_.scratchDir); }

std::vector<DriveVolume::Node> DriveVolume::localListing(Lock& l, const std::string& folderKey,
                                                         const std::string& root) {
    {
        std::set<std::string> keys;
        for (const auto& [k, s] : scratch_.children(folderKey)) keys.insert(k);
        if (!keys.empty()) settle(l, keys);
    }
    bool atRoot = folderKey == root;
    std::vector<Item> rows = store().children(folderKey);
    std::erase_if(rows, [&](const Item& it) { return !isVisible(it, atRoot); });

    std::vector<std::pair<std::string, Scratch>> fresh = scratch_.children(folderKey);
    std::erase_if(fresh, [](const auto& p) { return p.second.target || p.second.unlinked; });
    if (!fresh.empty()) {
        std::vector<std::string> uploadIds;
        for (const auto& [k, s] : fresh)
            if (s.upload) uploadIds.push_back(*s.upload);
        std::map<std::string, Upload> uploads;
        if (!uploadIds.empty()) {
            try {
                uploads = store().uploads(uploadIds);
            } catch (const std::exception&) {
            }
        }
        if (!uploads.empty()) {
            std::set<std::string> listed;
            for (const Item& it : rows) listed.insert(it.driveId);
            // A copy whose upload landed after the settling above (or whose settling
            // waits for a cancel or a save) is that row's file: it shows as the copy,
            // under the node it has, with the bytes written since. Shown as the row it
            // would hand its name to a second node with the landed, older content.
            std::set<std::string> landedCopies;
            std::erase_if(fresh, [&](const auto& p) {
                if (!p.second.upload) return false;
                auto u = uploads.find(*p.second.upload);
                if (u == uploads.end() || !u->second.resultDriveId || !listed.count(*u->second.resultDriveId))
                    return false;
                // The landed file has a copy of its own: that one shows.
                if (scratch_.contains(*u->second.resultDriveId)) return true;
                landedCopies.insert(*u->second.resultDriveId);
                return false;
            });
            std::erase_if(rows, [&](const Item& it) { return landedCopies.count(it.driveId) != 0; });
        }
    }

    std::vector<NameEntry> entries;
    entries.reserve(rows.size() + fresh.size());
    for (const Item& it : rows) entries.push_back(NameEntry{it.driveId, it.name, it.shownAs, it.folded});
    for (const auto& [k, s] : fresh) entries.push_back(NameEntry{k, s.name, std::nullopt, std::nullopt});
    assignShownNames(l, entries, folderKey);

    std::vector<Node> nodes;
    nodes.reserve(entries.size());
    for (const Item& it : rows) {
        // A file being written shows its copy, as attributes and lookups do: the row is
        // the cloud's older version, and a listing with attributes would hand its size
        // to the kernel's cache.
        if (const Scratch* copy = it.isFolder ? nullptr : scratch_.find(it.driveId); copy && !copy->unlinked) {
            const Scratch c = *copy;
            nodes.push_back(scratchNode(l, it.driveId, c, root));
        } else {
            nodes.push_back(node(l, it, root));
        }
    }
    for (const auto& [k, s] : fresh) nodes.push_back(scratchNode(l, k, s, root));
    return nodes;
}

void DriveVolume::ensureFresh(Lock& l, const std::string& folderKey) {
    FeedVerdict v = waitForFeed(l, folderKey);
    if (v.recent) {
        fetched_.insert(folderKey);
        return;
    }
    if (!v.serve) {
        fetchListing(l, folderKey, std::nullopt);
        return;
    }
    // Without a feed the fetch behind the listing is what checks the stored rows.
    if (feedFresh_ || !setup_.pull) startFetch(l, folderKey);
}

// A folder listed completely before is served from the store at once, as it was
// stored: the change feed (or, without one, a fetch) catches up behind the listing,
// and the file system is told when that changes what the folder holds. Waiting for a
// login and a round trip before the first listing after a restart would cost more
// than everything else the listing does.
DriveVolume::FeedVerdict DriveVolume::waitForFeed(Lock& l, const std::string& folderKey) {
    if (fetched_.count(folderKey)) return {};
    auto listedAt = [&]() -> std::optional<SystemTime> {
        try {
            return store().listedAt(folderKey);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::optional<SystemTime> at = listedAt();
    if (!at) return {};
    if (!setup_.pull) return {true, false};
    if (!feedFresh_) {
        startFeedWait(l);
        return {true, false};
    }
    return {true, clock().now() - *at < std::chrono::seconds(86400)};
}

void DriveVolume::startFeedWait(Lock&) {
    if (feedFresh_ || feedWaiting_ || feedState_.until > clock().now()) return;
    feedWaiting_ = true;
    try {
        if (!tasks_.start([this](std::stop_token stop) { runFeedWait(stop); })) feedWaiting_ = false;
    } catch (const std::system_error&) {
        feedWaiting_ = false;
    }
}

void DriveVolume::runFeedWait(std::stop_token stop) {
    PullOutcome outcome = PullOutcome::failed;
    try {
        outcome = (*setup_.pull)(mountedAt_, std::chrono::seconds(3), stop);
    } catch (...) {
    }
    Lock l(mutex_);
    feedWaiting_ = false;
    SystemTime later = clock().now() + std::chrono::seconds(10);
    switch (outcome) {
        case PullOutcome::fresh: feedFresh_ = true; break;
        case PullOutcome::offline: feedState_ = {FeedWait::offline, later}; break;
        case PullOutcome::pending:
        case PullOutcome::failed: feedState_ = {FeedWait::notYet, later}; break;
    }
}

// ---- Lookups -------------------------------------------------------------------------

DriveVolume::Node DriveVolume::lookup(const std::string& name, uint64_t folder) {
    // Desktop housekeeping names are answered without the store or the cloud.
    if (ShownNames::isSystemJunk(name, folder == rootID)) throwPosix(ENOENT);
    Lock l(mutex_);
    std::string root = rootKey(l);
    std::string folderKey = folder == rootID ? root : key(l, folder);
    const std::string shownKey = names().key(name);
    {
        std::set<std::string> fresh;
        for (const std::string& k : scratchMatches(l, shownKey, folderKey)) {
            const Scratch* s = scratch_.find(k);
            if (!s || !s->target) fresh.insert(k);
        }
        if (!fresh.empty()) settle(l, fresh);
    }
    ensureFresh(l, folderKey);
    LocalName local = resolveLocally(l, name, folderKey, root);
    const bool noRow = local.kind == LocalName::Kind::none || (local.kind == LocalName::Kind::unsure && !local.rowsMatched);
    if (noRow && (relistQueue_.count(folderKey) || fetching_.count(folderKey))) {
        // Served from an earlier run's listing while the fetch behind it checks the
        // stored rows: a name no row has may have come since. Missing is said only
        // once that fetch (joined) has asked the cloud, or a create would make a
        // second item of that name.
        fetchListing(l, folderKey, std::nullopt);
        local = resolveLocally(l, name, folderKey, root);
    }
    if (local.kind == LocalName::Kind::entry) return *local.node;
    if (local.kind == LocalName::Kind::none) throwPosix(ENOENT);
    startRecovery(l);
    for (Node& n : localListing(l, folderKey, root))
        if (ShownNames::sameName(n.name, name)) return n;
    throwPosix(ENOENT);
}

std::set<std::string> DriveVolume::scratchMatches(Lock&, const std::string& shownKey, const std::string& folderKey) {
    const NameRule rule = names();
    std::set<std::string> candidates;
    if (const ScratchMap::Keys* keys = scratch_.byName(folderKey, shownKey)) candidates = *keys;
    if (auto idx = shownIndex_.find(folderKey); idx != shownIndex_.end())
        if (auto e = idx->second.find(shownKey); e != idx->second.end()) candidates.insert(e->second);
    std::set<std::string> out;
    for (const std::string& k : candidates) {
        const Scratch* s = scratch_.find(k);
        if (!s || s->parent != folderKey) continue;
        auto d = display_.find(k);
        std::string shown = d != display_.end() ? d->second : ShownNames::displayName(s->name);
        if (rule.key(shown) == shownKey) out.insert(k);
    }
    return out;
}

DriveVolume::LocalName DriveVolume::resolveLocally(Lock& l, const std::string& name, const std::string& folderKey,
                                                   const std::string& root) {
    const NameRule rule = names();
    const std::string shownKey = rule.key(name);
    const std::string exact = ShownNames::canonical(name);
    auto matches = [&](const std::string& shown) { return shown == name || ShownNames::canonical(shown) == exact; };
    uint64_t folderId = id(l, folderKey, root, nullptr);
    auto index = shownIndex_.find(folderKey);
    if (index != shownIndex_.end()) {
        if (auto e = index->second.find(shownKey); e != index->second.end()) {
            try {
                Node n = node(l, e->second, root);
                if (n.parent == folderId && matches(n.name)) return {LocalName::Kind::entry, n, false};
            } catch (const std::exception&) {
            }
        }
    }
    // New files the cloud does not have yet. One that is the same name only under the
    // cloud's rule makes the name's meaning depend on the numbering a listing gives.
    bool scratchInGroup = false;
    for (const std::string& k : scratchMatches(l, shownKey, folderKey)) {
        const Scratch* s = scratch_.find(k);
        if (!s || s->target || s->unlinked) continue;
        Node n = node(l, k, root);
        if (matches(n.name)) return {LocalName::Kind::entry, n, false};
        scratchInGroup = true;
    }
    // The store's folded column finds the candidates; the rule keeps those that are
    // this name on the cloud (a case variant is another item where case is kept).
    std::set<std::string> candidates = {Item::fold(ShownNames::nameFromShown(name)), Item::fold(name)};
    bool atRoot = folderKey == root;
    std::vector<Item> kept;
    for (const std::string& f : candidates)
        for (Item& it : store().children(folderKey, f))
            if (isVisible(it, atRoot) && rule.key(ShownNames::displayName(it.name)) == shownKey)
                kept.push_back(std::move(it));
    if (kept.size() == 1 && !kept[0].shownAs && !scratch_.contains(kept[0].driveId) && !scratchInGroup) {
        std::string plain = ShownNames::displayName(kept[0].name);
        if (rule.key(plain) == shownKey) {
            if (matches(plain)) return {LocalName::Kind::entry, node(l, kept[0], root), false};
            // The one item of that folded name shows under another letter case.
            return {LocalName::Kind::none, std::nullopt, false};
        }
    }
    if (!kept.empty()) return {LocalName::Kind::unsure, std::nullopt, true};
    if (index != shownIndex_.end() && !scratchInGroup) return {LocalName::Kind::none, std::nullopt, false};
    return {LocalName::Kind::unsure, std::nullopt, false};
}

std::optional<Item> DriveVolume::item(const std::vector<std::string>& path, const MetadataStore& store) {
    std::optional<Account> a = store.account();
    if (!a || path.empty()) return std::nullopt;
    std::string parent = a->rootId;
    std::optional<Item> found;
    bool atRoot = true;
    for (const std::string& component : path) {
        std::string exact = ShownNames::canonical(component);
        std::optional<Item> match;
        int count = 0;
        for (Item& it : store.children(parent)) {
            if (it.trashedAt || it.name.rfind(".td-", 0) == 0 || ShownNames::isSystemJunk(it.name, atRoot)) continue;
            std::string shown = it.shownAs ? *it.shownAs : ShownNames::displayName(it.name);
            if (ShownNames::canonical(shown) != exact) continue;
            ++count;
            match = std::move(it);
        }
        if (count != 1 || store.isPendingCreate(match->driveId)) return std::nullopt;
        parent = match->driveId;
        found = std::move(match);
        atRoot = false;
    }
    return found;
}

}  // namespace tarvel
