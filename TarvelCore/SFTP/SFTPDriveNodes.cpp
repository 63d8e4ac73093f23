// Ids, the node cache, server paths and the small server questions every other
// operation asks (does a name exist, where does a link point, who owns the login's
// files).
#include "SFTP/SFTPDrive.h"

#include "CloudRecords/LinkPath.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "Store/MetadataStore.h"

#include <climits>

namespace tarvel {

namespace {

std::string placeKey(const std::string& parent, const std::string& name) { return parent + "/" + name; }

bool storeHas(MetadataStore* store, const std::string& id) { return store && store->item(id).has_value(); }

std::string naturalID(const std::string& place) {
    return std::string(SFTPIdentity::idPrefix) + SFTPIdentity::hashKey(place);
}

}  // namespace

std::string SFTPDrive::path(const std::string& id, std::stop_token) {
    SFTPLogin login = readLogin();
    return fixedPath(id, login.folder, rootID(login));
}

bool SFTPDrive::pathFits(const std::string& parent, const std::string& name) {
    std::string full;
    try {
        full = SFTPDrivePaths::join(path(parent, {}), name);
    } catch (const std::exception&) {
        return true;  // an unknown place or a bad name: the request itself says so
    }
    return full.size() < PATH_MAX;
}

std::string SFTPDrive::fixedPath(const std::string& id, const std::string& folder, const std::string& rootId) {
    // Walk up to the root, then join downwards; a cycle in a corrupt store ends as
    // not found rather than looping.
    std::vector<std::string> names;
    std::string at = id;
    std::set<std::string> seen;
    while (at != rootId) {
        if (at == SFTPIdentity::trashID(rootId)) {
            names.push_back(std::string(SFTPIdentity::trashName));
            break;
        }
        std::optional<Node> n = node(at);
        if (!n || !seen.insert(at).second) throw DriveError(DriveError::Kind::notFound);
        names.push_back(n->name);
        at = n->parent;
    }
    std::string out = folder;
    for (auto it = names.rbegin(); it != names.rend(); ++it) out = SFTPDrivePaths::join(out, *it);
    return out;
}

std::optional<SFTPDrive::Node> SFTPDrive::node(const std::string& id) {
    std::lock_guard lock(mutex_);
    return nodeLocked(id);
}

std::optional<SFTPDrive::Node> SFTPDrive::nodeLocked(const std::string& id) {
    if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
    if (!store_) return std::nullopt;
    std::optional<Item> row = store_->item(id);
    if (!row || !row->parentId) return std::nullopt;
    std::string name = row->storedName();
    remember(id, *row->parentId, name);
    return Node{*row->parentId, name};
}

std::map<std::string, std::string> SFTPDrive::knownNames(const std::string& parent) {
    std::map<std::string, std::string> known;
    if (!store_) return known;
    for (auto& row : store_->childKeys(parent)) known.emplace(std::move(row.storedName), std::move(row.driveId));
    return known;
}

std::string SFTPDrive::id(const std::string& parent, const std::string& name,
                          const std::map<std::string, std::string>* known) {
    std::lock_guard lock(mutex_);
    return idLocked(parent, name, known);
}

std::set<std::string> SFTPDrive::storedNaturalIDs(const std::string& parent, const std::vector<std::string>& names) {
    if (!store_) return {};
    std::vector<std::string> ids;
    ids.reserve(names.size());
    for (const std::string& name : names) ids.push_back(naturalID(placeKey(parent, name)));
    return store_->existingIDs(ids);
}

std::string SFTPDrive::idLocked(const std::string& parent, const std::string& name,
                                const std::map<std::string, std::string>* given, const std::set<std::string>* stored) {
    const std::string place = placeKey(parent, name);
    if (auto it = byPath_.find(place); it != byPath_.end()) {
        bool stale = false;
        if (given) {
            auto k = given->find(name);
            if (k != given->end() && k->second != it->second) {
                try {
                    stale = !storeHas(store_, it->second);
                } catch (...) {
                    stale = true;  // a failed lookup counts as no row
                }
            }
        }
        if (!stale) return it->second;
    }
    std::map<std::string, std::string> fetched;
    if (!given) fetched = knownNames(parent);
    const std::map<std::string, std::string>& known = given ? *given : fetched;
    std::string answer;
    if (auto k = known.find(name); k != known.end()) {
        answer = k->second;
    } else {
        answer = naturalID(place);
        const auto inStore = [&](int n) {
            return (n == 0 && stored) ? stored->count(answer) > 0 : storeHas(store_, answer);
        };
        for (int n = 0; nodes_.count(answer) || gone_.count(answer) || inStore(n);)
            answer = naturalID(place + "#" + std::to_string(++n));
    }
    remember(answer, parent, name);
    return answer;
}

void SFTPDrive::remember(const std::string& id, const std::string& parent, const std::string& name) {
    auto old = nodes_.find(id);
    if (old != nodes_.end()) {
        const Node was = old->second;
        const std::string oldPlace = placeKey(was.parent, was.name);
        if (was != Node{parent, name}) vacated_[oldPlace] = clock_.uptime();
        if (auto b = byPath_.find(oldPlace); b != byPath_.end() && b->second == id) byPath_.erase(b);
        if (was.parent != parent) {
            if (auto w = watched_.find(was.parent); w != watched_.end()) w->second.erase(id);
            if (auto w = watched_.find(parent); w != watched_.end()) w->second[id] = "";
            if (auto k = kids_.find(was.parent); k != kids_.end()) k->second.erase(id);
        }
    }
    nodes_[id] = Node{parent, name};
    kids_[parent].insert(id);
    byPath_[placeKey(parent, name)] = id;
}

void SFTPDrive::forget(const std::string& id) {
    asideSince_.erase(id);
    watched_.erase(id);
    rawNames_.erase(id);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    const Node was = it->second;
    nodes_.erase(it);
    if (auto k = kids_.find(was.parent); k != kids_.end()) {
        k->second.erase(id);
        if (k->second.empty()) kids_.erase(k);
    }
    const std::string place = placeKey(was.parent, was.name);
    vacated_[place] = clock_.uptime();
    if (auto b = byPath_.find(place); b != byPath_.end() && b->second == id) byPath_.erase(b);
    if (auto w = watched_.find(was.parent); w != watched_.end()) w->second.erase(id);
}

bool SFTPDrive::exists(const std::string& path, std::stop_token stop) {
    try {
        statStep(path, false, stop);
        return true;
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound) return false;
        throw;
    }
}

std::optional<SFTPDrive::Resolved> SFTPDrive::linkTarget(const std::string& path, std::stop_token stop) {
    std::string target;
    try {
        target = runner_.withClient<std::string>(true, [path](SFTPClient& c) { return c.readlink(path); }, stop);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::signedOut) throw;
        return std::nullopt;
    } catch (const SFTPError&) {
        return std::nullopt;
    }
    SFTPLogin login = readLogin();
    if (auto p = LinkPath::portable(target, SFTPDrivePaths::folderOf(path), login.folder))
        return Resolved{std::nullopt, *p};
    try {
        SFTPAttributes followed = statStep(path, true, stop);
        if (followed.isDirectory()) return std::nullopt;
        return Resolved{followed, std::nullopt};
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound) return Resolved{std::nullopt, target};
        if (e.kind() == DriveError::Kind::signedOut) throw;
        return std::nullopt;
    }
}

std::optional<uint32_t> SFTPDrive::ownerUID(std::stop_token stop) {
    SFTPLogin login = readLogin();
    const std::string key = login.email() + "\n" + login.folder;
    {
        std::lock_guard lock(mutex_);
        if (uidOf_ && uidOf_->first == key) return uidOf_->second;
    }
    std::optional<uint32_t> uid;
    bool measured = false;
    try {
        SFTPAttributes home = statStep(".", true, stop);
        // A login confined to a root-owned folder sees uid 0 for "."; its own files
        // are told by the drive folder's owner instead.
        if (home.uid && (*home.uid != 0 || login.user == "root")) {
            uid = home.uid;
            measured = true;
        }
    } catch (...) {
        // Any failure here falls back to the drive folder's owner, whose STAT decides.
    }
    if (!measured) uid = statStep(login.folder, true, stop).uid;
    std::lock_guard lock(mutex_);
    uidOf_ = {key, uid};
    return uid;
}

}  // namespace tarvel
