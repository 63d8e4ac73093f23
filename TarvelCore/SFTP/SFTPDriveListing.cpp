// One folder listing: a single directory read, the drive's own hidden files kept out
// (and abandoned staging files removed), interrupted case-only renames put back, ids
// kept across Unicode respellings, and links resolved at most 32 at a time.
#include "SFTP/SFTPDrive.h"

#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPDriveTasks.h"
#include "SFTP/SFTPIdentity.h"
#include "Store/MetadataStore.h"

#include <atomic>

namespace tarvel {

namespace {

constexpr auto kVacatedFor = std::chrono::seconds(300);
constexpr double kStagingAge = 604'800.0;  // a week, by the server's clock

bool shown(const std::string& name) { return !SFTPIdentity::isHiddenName(name) && SFTPDrivePaths::isSafeName(name); }

// Refused names remembered (only so that each is logged once), at most.
constexpr size_t kRefusedNamesKept = 1000;

}  // namespace

FileList SFTPDrive::list(const std::string& parent, const std::optional<std::string>&, std::stop_token stop) {
    std::vector<DriveFile> listed = files(parent, stop);
    bool seeded;
    {
        std::lock_guard lock(mutex_);
        seeded = watched_.count(parent) > 0;
    }
    if (!seeded) {
        std::map<std::string, std::optional<int64_t>> stored;
        try {
            if (store_)
                for (auto& k : store_->childKeys(parent)) stored.emplace(std::move(k.driveId), k.version);
        } catch (...) {
            stored.clear();  // an unreadable store seeds as an empty one
        }
        auto baseline = SFTPIdentity::snapshot(listed, stored);
        std::lock_guard lock(mutex_);
        watched_.emplace(parent, std::move(baseline));
    }
    return FileList{std::move(listed), std::nullopt};
}

std::vector<DriveFile> SFTPDrive::files(const std::string& folder, std::stop_token stop) {
    const std::string folderPath = path(folder, stop);
    const std::string rootId = root(stop);
    const std::string trashId = SFTPIdentity::trashID(rootId);

    const Duration start = clock_.uptime();
    std::vector<SFTPName> entries;
    try {
        // A folder's listing is what a first `ls` waits on: its reads are pipelined.
        entries = runner_.readDirectory(folderPath, stop, SFTPClient::kListingWindow);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound && folder == trashId) return emptyTrashOrUnmounted(rootId, stop);
        throw;
    }
    Hook after;
    {
        std::lock_guard lock(mutex_);
        after = afterReaddir_;
    }
    if (after) after();
    // Names stay as the server spells them, so every request made from an entry names
    // that very entry. One that is not UTF-8 cannot become an item name without being
    // altered: it is not shown (and said so once), never shown under a repaired name.
    std::vector<std::string> refused;
    for (const auto& e : entries)
        if (!isValidUTF8(e.name)) refused.push_back(e.name);
    if (!refused.empty()) {
        std::lock_guard lock(mutex_);
        for (const auto& name : refused) {
            if (refusedNames_.size() >= kRefusedNamesKept) refusedNames_.clear();
            if (refusedNames_.insert(folder + "/" + name).second)
                sftpLog().error("sftp: not shown, its name is not utf-8: {}", repairedUTF8(SFTPDrivePaths::join(folderPath, name)));
        }
    }

    std::optional<double> skew;
    {
        std::lock_guard lock(mutex_);
        auto& raw = rawNames_[folder];
        raw.clear();
        for (const auto& e : entries) raw.insert(e.name);
        const Duration now = clock_.uptime();
        std::erase_if(vacated_, [&](const auto& v) { return now - v.second >= kVacatedFor; });
        std::erase_if(entries, [&](const SFTPName& e) {
            auto v = vacated_.find(folder + "/" + e.name);
            return v != vacated_.end() && v->second > start;
        });
        skew = skew_;
    }
    std::map<std::string, std::string> known;
    {
        std::lock_guard lock(mutex_);
        known = knownNames(folder);
    }

    // Abandoned staging files: only when the server's clock is known, so a skewed
    // server cannot make a running upload look a week old.
    if (skew) {
        const double now =
            std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
        for (const auto& e : entries) {
            if (!SFTPIdentity::isStagingName(e.name, 8, SFTPIdentity::uploadSuffix) || !e.attributes.mtime) continue;
            if (e.attributes.isDirectory() || e.attributes.isSymlink()) continue;
            if (static_cast<double>(*e.attributes.mtime) - now - *skew >= -kStagingAge) continue;
            try {
                std::string child = SFTPDrivePaths::join(folderPath, e.name);
                runner_.withClient<void>(false, [child](SFTPClient& c) { c.remove(child); }, stop);
            } catch (...) {
                // Tried again at the next listing.
            }
        }
    }

    std::set<std::string> listed;
    for (const auto& e : entries) listed.insert(e.name);

    // A case-only rename cut short leaves the item under its marker name.
    for (const auto& [name, itemId] : known) {
        if (listed.count(name)) continue;
        const std::string marker = SFTPIdentity::caseStepName(itemId);
        auto it = std::find_if(entries.begin(), entries.end(), [&](const SFTPName& e) { return e.name == marker; });
        if (it == entries.end() || !SFTPDrivePaths::isSafeName(name)) continue;
        try {
            runner_.move(SFTPDrivePaths::join(folderPath, marker), SFTPDrivePaths::join(folderPath, name), 0, true,
                         stop);
            it->name = name;
            it->longName.clear();
        } catch (...) {
            // The marker stays hidden and is tried again at the next listing.
        }
    }

    // Children known under a spelling the server no longer lists, keyed by their
    // composed form so a respelt name keeps its id.
    std::map<std::string, std::string> missing;
    for (const auto& [name, itemId] : known)
        if (!listed.count(name)) missing[precomposed(name)] = itemId;
    {
        std::lock_guard lock(mutex_);
        if (auto k = kids_.find(folder); k != kids_.end())
            for (const auto& kid : k->second)
                if (auto n = nodes_.find(kid); n != nodes_.end() && !listed.count(n->second.name))
                    missing[precomposed(n->second.name)] = kid;
    }

    std::vector<SFTPName> visible;
    for (auto& e : entries)
        if (shown(e.name)) visible.push_back(std::move(e));

    std::vector<std::optional<Resolved>> resolved(visible.size());
    std::vector<size_t> links;
    for (size_t i = 0; i < visible.size(); ++i)
        if (visible[i].attributes.isSymlink()) links.push_back(i);
    std::function<void(int)> onResolution;
    {
        std::lock_guard lock(mutex_);
        onResolution = onLinkResolution_;
    }
    std::atomic<int> inFlight{0};
    SFTPDriveTasks::boundedEach(links.size(), kLinkResolutions, stop, [&](size_t k, std::stop_token token) {
        size_t i = links[k];
        int now = ++inFlight;
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{inFlight};
        if (onResolution) onResolution(now);
        resolved[i] = linkTarget(SFTPDrivePaths::join(folderPath, visible[i].name), token);
    });

    // Whether the store holds the ids new entries would take: one read for the folder,
    // not one per entry.
    std::vector<std::string> unknown;
    for (const SFTPName& e : visible)
        if (!known.count(e.name)) unknown.push_back(e.name);
    const std::set<std::string> stored = storedNaturalIDs(folder, unknown);
    std::optional<uint32_t> owner;
    bool ownerAsked = false;
    std::vector<DriveFile> out;
    out.reserve(visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        const SFTPName& e = visible[i];
        SFTPAttributes attributes = e.attributes;
        std::optional<std::string> target;
        if (e.attributes.isSymlink()) {
            if (!resolved[i]) continue;
            if (resolved[i]->target) {
                target = resolved[i]->target;
            } else if (resolved[i]->attributes) {
                attributes = *resolved[i]->attributes;
            } else {
                continue;
            }
        }
        std::string itemId;
        {
            std::lock_guard lock(mutex_);
            const std::string place = folder + "/" + e.name;
            if (auto v = vacated_.find(place); v != vacated_.end() && v->second > start) continue;
            if (byPath_.count(place) || known.count(e.name)) {
                itemId = idLocked(folder, e.name, &known, &stored);
            } else if (auto m = missing.find(precomposed(e.name)); m != missing.end()) {
                itemId = m->second;
                missing.erase(m);
                remember(itemId, folder, e.name);
            } else {
                itemId = idLocked(folder, e.name, &known, &stored);
            }
        }
        if (attributes.uid && !ownerAsked) {
            owner = ownerUID(stop);
            ownerAsked = true;
        }
        out.push_back(file(itemId, folder, e.name, attributes, rootId, target, stop, ownerAsked ? &owner : nullptr));
    }
    return out;
}

std::vector<DriveFile> SFTPDrive::emptyTrashOrUnmounted(const std::string& rootId, std::stop_token stop) {
    bool known;
    {
        std::lock_guard lock(mutex_);
        known = byPath_.count(rootId + "/" + std::string(SFTPIdentity::trashName)) > 0;
    }
    if (!known && store_) {
        try {
            known = !store_->children(SFTPIdentity::trashID(rootId)).empty();
        } catch (...) {
            known = false;
        }
    }
    if (!known) return {};
    // A trash we know of, gone together with everything else in the drive folder:
    // the server's storage is not mounted, and an empty answer would read as "all
    // trashed items were deleted".
    for (const auto& e : runner_.readDirectory(path(rootId, stop), stop))
        if (e.name != "." && e.name != "..") return {};
    throw DriveError::http(503, "sftpUnmounted");
}

}  // namespace tarvel
