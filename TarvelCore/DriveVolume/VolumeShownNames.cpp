// Shown names that stay unique within a folder and stable across listings.
#include "DriveVolume/DriveVolume.h"

#include "DriveVolume/ShownNames.h"

#include <algorithm>
#include <unordered_map>

namespace tarvel {

// Gives a name back only while the item still has the cloud name and folder it was numbered under,
// so a rename or move yields nothing. An item shown under its own cloud name has no display_ entry
// and yields nothing too.
std::optional<std::string> DriveVolume::handedOutName(Lock&, const Item& item, const std::string& folderKey) const {
    auto d = display_.find(item.driveId);
    if (d == display_.end()) return std::nullopt;
    auto h = handedOut_.find(item.driveId);
    if (h == handedOut_.end() || h->second.cloudName != item.name) return std::nullopt;
    if (h->second.dir != (item.parentId ? *item.parentId : folderKey)) return std::nullopt;
    return d->second;
}

bool DriveVolume::isVisible(const Item& item, bool inDriveRoot) const {
    if (item.trashedAt) return false;
    // With position 0, rfind matches only at the start, so a name holding ".td-" further in stays
    // visible.
    if (item.name.rfind(".td-", 0) == 0) return false;
    return !ShownNames::isSystemJunk(item.name, inDriveRoot);
}

// Names settle in passes that share one taken set: names without a rival, then stored names, then
// plain names, then numbers. Afterwards display_, handedOut_ and the folder's index are brought in
// line, and only differences go to the store.
void DriveVolume::assignShownNames(Lock&, const std::vector<NameEntry>& entries, const std::string& folderKey) {
    // Only names that are one name on this cloud are numbered apart: case variants
    // show as they are where the cloud keeps them as two items.
    const NameRule rule = names();
    const size_t n = entries.size();
    std::vector<std::string> plain(n), foldedPlain(n);
    std::unordered_map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < n; ++i) {
        plain[i] = ShownNames::displayName(entries[i].cloudName);
        // The entry's ready-made folded form belongs to the cloud name, so it serves only when the
        // shown name is identical to it.
        foldedPlain[i] = (rule.foldsCase() && entries[i].folded && plain[i] == entries[i].cloudName)
                             ? *entries[i].folded
                             : rule.key(plain[i]);
        groups[foldedPlain[i]].push_back(i);
    }
    std::vector<std::optional<std::string>> assigned(n);
    std::set<std::string> taken;
    std::vector<const std::string*> duplicates;
    for (const auto& [folded, members] : groups) {
        if (members.size() == 1) {
            assigned[members[0]] = plain[members[0]];
            taken.insert(folded);
        } else {
            duplicates.push_back(&folded);
        }
    }
    // The hash map's order is arbitrary, and one group's pick can block another's; sorting makes
    // the same listing give the same names.
    std::sort(duplicates.begin(), duplicates.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    // Stored names are claimed across all groups before anything new is given, so a newcomer
    // cannot take a number another item already shows. If two entries store the same name, the
    // first listed keeps it and the other is numbered below.
    for (const std::string* folded : duplicates)
        for (size_t i : groups[*folded])
            if (const auto& stored = entries[i].stored) {
                std::string f = rule.key(*stored);
                if (!taken.count(f)) {
                    assigned[i] = *stored;
                    taken.insert(f);
                }
            }
    for (const std::string* folded : duplicates) {
        std::vector<size_t> order = groups[*folded];
        // Ordering by cloud name, then key, makes new names independent of the listing order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (entries[a].cloudName != entries[b].cloudName) return entries[a].cloudName < entries[b].cloudName;
            return entries[a].key < entries[b].key;
        });
        if (!taken.count(*folded)) {
            for (size_t i : order)
                if (!assigned[i]) {
                    assigned[i] = plain[i];
                    taken.insert(*folded);
                    break;
                }
        }
        for (size_t i : order) {
            if (assigned[i]) continue;
            // With three entries "a.txt" and nothing stored, the first keeps the plain name and
            // the others get suffixes " (2)" and " (3)". A candidate already in taken is skipped,
            // whichever group holds it.
            for (int k = 2;; ++k) {
                std::string candidate = ShownNames::fit(plain[i], " (" + std::to_string(k) + ")");
                std::string f = rule.key(candidate);
                if (taken.insert(f).second) {
                    assigned[i] = std::move(candidate);
                    break;
                }
            }
        }
    }

    std::map<std::string, std::string> index;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    std::set<std::string> listed;
    for (size_t i = 0; i < n; ++i) {
        const NameEntry& e = entries[i];
        const std::string& shown = assigned[i] ? *assigned[i] : plain[i];
        bool member = groups[foldedPlain[i]].size() > 1;
        listed.insert(e.key);
        if (member) {
            std::string f = rule.key(shown);
            auto h = handedOut_.find(e.key);
            // Folded names pile up while cloud name and folder stay the same; a rename or move
            // starts a new set.
            if (h != handedOut_.end() && h->second.cloudName == e.cloudName && h->second.dir == folderKey)
                h->second.names.insert(f);
            else
                handedOut_[e.key] = HandedOut{e.cloudName, folderKey, {f}};
        }
        if (shown == e.cloudName) {
            display_.erase(e.key);
        } else {
            display_[e.key] = shown;
            index[rule.key(shown)] = e.key;
        }
        // An entry that has lost its rivals gets an empty value here, which clears its stored
        // name.
        std::optional<std::string> toStore = member ? std::optional<std::string>(shown) : std::nullopt;
        // Keys starting with "new:" are never sent to the store.
        if (e.key.rfind("new:", 0) != 0 && toStore != e.stored) changes.emplace_back(e.key, toStore);
    }
    if (auto previous = shownIndex_.find(folderKey); previous != shownIndex_.end()) {
        for (const auto& [folded, k] : previous->second) {
            // An item gone from this folder keeps its shown name if another folder's index still
            // lists it, as after a move. This must run before the old index is replaced below.
            if (listed.count(k)) continue;
            bool elsewhere = false;
            for (const auto& [folder, other] : shownIndex_) {
                if (folder == folderKey) continue;
                for (const auto& [f, v] : other)
                    if (v == k) elsewhere = true;
            }
            if (!elsewhere) display_.erase(k);
        }
    }
    shownIndex_[folderKey] = std::move(index);
    try {
        store().setShownAs(changes);
    } catch (const std::exception&) {
        // The next listing notes the same changes again.
    }
}

// Without a folder key only display_ is cleared, and index entries for the key stay.
void DriveVolume::forgetShownName(Lock&, const std::string& k, const std::optional<std::string>& folderKey) {
    display_.erase(k);
    if (!folderKey) return;
    auto it = shownIndex_.find(*folderKey);
    if (it == shownIndex_.end()) return;
    // The index is keyed by folded name, so the item's key has to be searched for among the
    // values.
    std::erase_if(it->second, [&](const auto& entry) { return entry.second == k; });
}

}  // namespace tarvel
