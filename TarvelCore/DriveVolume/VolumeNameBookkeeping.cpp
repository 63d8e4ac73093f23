// What changed behind the file system's caches: names that no longer lead to the
// node they were handed out for, nodes whose size changed, and folders where a name
// the kernel was told is absent now resolves. The file system invalidates its
// kernel entries from these answers; the rows also reach the application.
#include "DriveVolume/DriveVolume.h"

#include "DriveVolume/ShownNames.h"

namespace tarvel {

// Checks names, sizes and absences held by the file system against the current rows and scratch
// copies, and reports those that no longer fit. Call renewChanged before recordStaleNames: it
// leaves the nodes with a new size in renewing_, and their names are then reported even if they
// still lead to the right node. The two record methods write their rows to the store first and
// return an empty list if that fails, so the caller acts only on recorded changes. The public
// methods take the mutex themselves; the helpers expect it held.
bool DriveVolume::resolvesTo(Lock& l, const std::string& name, const std::string& folder, const std::string& root,
                             uint64_t nodeId) {
    try {
        LocalName r = resolveLocally(l, name, folder, root);
        // A name that now leads nowhere is no longer bound: the kernel's entry for it
        // must go (its name cache is exact, so a stale spelling would linger).
        return r.kind == LocalName::Kind::entry && r.node->id == nodeId;
    } catch (const std::exception&) {
        return false;
    }
}

// Goes from cheap to costly: visibility and folder, then the name shown now, which settles the
// matter at once. Other spellings that could still lead to the item get a full lookup, since
// another node may own them by now.
bool DriveVolume::matchesLocalName(Lock& l, const std::string& cloudId, const std::string& name,
                                   const std::string& folder, const std::string& root, uint64_t nodeId) {
    std::optional<Item> it = store().item(cloudId);
    if (!it || !isVisible(*it, false)) return false;
    if ((it->parentId ? *it->parentId : root) != folder) return false;
    std::optional<std::string> handed = handedOutName(l, *it, root);
    std::string shown = handed ? *handed : it->shownAs ? *it->shownAs : ShownNames::displayName(it->name);
    if (ShownNames::sameName(shown, name)) return true;
    const NameRule rule = names();
    std::string nameKey = rule.key(name);
    bool maybe = (it->shownAs && rule.key(*it->shownAs) == nameKey) ||
                 rule.key(ShownNames::displayName(it->name)) == nameKey;
    if (!maybe) {
        // Names handed out earlier count only while the item has the same cloud name and folder as
        // when they were given; after a rename or move they prove nothing.
        auto h = handedOut_.find(cloudId);
        maybe = h != handedOut_.end() && h->second.cloudName == it->name && h->second.dir == folder &&
                h->second.names.count(nameKey);
    }
    return maybe && resolvesTo(l, name, folder, root, nodeId);
}

bool DriveVolume::checkBinding(uint64_t nodeId, const std::string& name, uint64_t dir) {
    Lock l(mutex_);
    return binding(l, nodeId, name, dir);
}

// Tells whether this name in this folder still leads to the node. A scratch copy without a target
// is judged by its own name and parent, or by its finished upload's row; everything else is judged
// by the store row. A node without a key has no name.
bool DriveVolume::binding(Lock& l, uint64_t nodeId, const std::string& name, uint64_t dir) {
    auto k = keys_.find(nodeId);
    if (k == keys_.end()) return false;
    const std::string key = k->second;
    // A file removed while open whose item is gone holds no name; one whose removal
    // was withdrawn gets its copy back as a live edit before its name is judged.
    if (reviveUnlinked(l, key)) return false;
    std::string folder = this->key(l, dir);
    std::string root = rootKey(l);
    const Scratch* found = scratch_.find(key);
    if (found && !found->target) {
        Scratch copy = *found;
        if (copy.upload) {
            std::optional<Upload> row = store().upload(*copy.upload);
            if (row && row->state == UploadState::done && row->resultDriveId) {
                const std::string& x = *row->resultDriveId;
                if (matchesLocalName(l, x, name, folder, root, nodeId)) return true;
                // The finished upload's row overrules the copy once they differ: if the copy says
                // "a.txt" and the row was since renamed "b.txt", "a.txt" is stale. While both
                // agree, the copy's own shown name may still match below.
                std::optional<Item> it = store().item(x);
                if (!it || !isVisible(*it, false) || it->name != copy.name ||
                    (it->parentId ? *it->parentId : root) != copy.parent)
                    return false;
            }
        }
        if (copy.parent != folder) return false;
        auto d = display_.find(key);
        std::string shown = d != display_.end() ? d->second : ShownNames::displayName(copy.name);
        if (ShownNames::sameName(shown, name)) return true;
        auto h = handedOut_.find(key);
        if (h != handedOut_.end() && h->second.cloudName == copy.name && h->second.dir == folder &&
            h->second.names.count(names().key(name)))
            return resolvesTo(l, name, folder, root, nodeId);
        return false;
    }
    return matchesLocalName(l, key, name, folder, root, nodeId);
}

void DriveVolume::recordRows(Lock&, const std::vector<StaleName>& rows, bool& ok) {
    ok = true;
    if (rows.empty()) return;
    try {
        store().addStaleNames(rows);
    } catch (const std::exception&) {
        ok = false;
    }
}

std::vector<DriveVolume::HeldName> DriveVolume::recordStaleNames(const std::vector<HeldName>& entries, uint64_t tag) {
    Lock l(mutex_);
    {
        std::set<std::string> known;
        // Keys are gathered first so that one settle call covers the whole batch before a name is
        // judged.
        for (const HeldName& e : entries)
            if (auto k = keys_.find(e.id); k != keys_.end()) known.insert(k->second);
        if (!known.empty()) settle(l, known);
    }
    std::vector<HeldName> stale;
    std::vector<StaleName> rows;
    for (const HeldName& e : entries) {
        if (!renewing_.count(e.id)) {
            bool bound = false;
            try {
                bound = binding(l, e.id, e.name, e.dir);
            } catch (const std::exception&) {
                // A failed check says nothing about the name, so the entry is left out and not
                // called stale.
                continue;
            }
            if (bound) continue;
        }
        std::string folder;
        // The root's key comes from rootKey, not from keys_. An entry whose folder has no key is
        // dropped, as its row could not name the folder.
        if (e.dir == rootID) {
            try {
                folder = rootKey(l);
            } catch (const std::exception&) {
                continue;
            }
        } else {
            auto k = keys_.find(e.dir);
            if (k == keys_.end()) continue;
            folder = k->second;
        }
        stale.push_back(e);
        // The tag is merged into the id by OR: id 5 with tag 256 is stored as 261. The tag's bits
        // must lie outside the ids in use, or different nodes could give the same value.
        rows.push_back(StaleName{folder, e.name, e.id | tag});
    }
    bool ok = true;
    recordRows(l, rows, ok);
    return ok ? stale : std::vector<HeldName>{};
}

// Compares the size the kernel holds with the size the node has now: held 100 and now 120 puts the
// id in the set. Files with a scratch copy or under removal are skipped, as are folders and hidden
// items.
std::set<uint64_t> DriveVolume::renewChanged(const std::vector<HeldSize>& entries) {
    Lock l(mutex_);
    std::set<uint64_t> changed;
    for (const HeldSize& e : entries) {
        auto k = keys_.find(e.id);
        if (k == keys_.end()) continue;
        const std::string key = k->second;
        if (scratch_.contains(key) || removing_.count(key)) continue;
        std::optional<Item> it;
        try {
            it = store().item(key);
        } catch (const std::exception&) {
            continue;
        }
        if (!it || it->isFolder || !isVisible(*it, false)) continue;
        try {
            if (node(l, *it, rootKey(l)).size != e.size) changed.insert(e.id);
        } catch (const std::exception&) {
            // The row exists but its node can't be built, so the held size can't be confirmed and
            // counts as changed.
            changed.insert(e.id);
        }
    }
    // Replaced, not added to: a later call that finds no change clears the earlier ids.
    renewing_ = changed;
    return changed;
}

std::vector<uint64_t> DriveVolume::recordAppeared(const std::vector<HeldNames>& entries) {
    Lock l(mutex_);
    std::string root;
    try {
        root = rootKey(l);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<uint64_t> out;
    std::vector<StaleName> rows;
    for (const HeldNames& e : entries) {
        std::string folder;
        if (e.dir == rootID) {
            folder = root;
        } else {
            auto k = keys_.find(e.dir);
            if (k == keys_.end()) continue;
            folder = k->second;
        }
        bool appeared = false;
        for (const std::string& name : e.names) {
            try {
                LocalName r = resolveLocally(l, name, folder, root);
                // One name that resolves is enough for the folder, and so is an unsure answer if
                // rows matched. The folder then gets a single row with refreshName and id 0,
                // however many names appeared.
                if (r.kind == LocalName::Kind::entry || (r.kind == LocalName::Kind::unsure && r.rowsMatched)) {
                    appeared = true;
                    break;
                }
            } catch (const std::exception&) {
            }
        }
        if (!appeared) continue;
        out.push_back(e.dir);
        rows.push_back(StaleName{folder, refreshName, 0});
    }
    bool ok = true;
    recordRows(l, rows, ok);
    return ok ? out : std::vector<uint64_t>{};
}

}  // namespace tarvel
