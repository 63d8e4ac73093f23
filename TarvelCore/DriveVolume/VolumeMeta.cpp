// Modes, modification times, the quarantine value and extended attributes: kept on
// the scratch copy until it has a cloud id, else on the store item, and sent on
// toward the cloud as each drive kind allows.
//
// Extended attributes arrive with their Linux namespace. Only "user." names are
// kept (stored under their full name); the other namespaces are not supported.
// The quarantine attribute travels with the item for other machines but is left
// out of listings here.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "Platform/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

namespace tarvel {

namespace {

constexpr std::string_view kUserPrefix = "user.";
constexpr std::string_view kApplePrefix = "com.apple.";
constexpr std::string_view kAppleMetadataPrefix = "com.apple.metadata:";
constexpr std::array<std::string_view, 5> kKeptAppleNames = {
    "com.apple.quarantine", "com.apple.FinderInfo", "com.apple.TextEncoding", "com.apple.ResourceFork",
    "com.apple.lastuseddate#PS"};
// Longest quarantine value sent as a cloud property.
constexpr size_t kQuarantinePropertyLimit = 118;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The copy's metadata lives on it while it has no cloud id.
bool holdsOwnMeta(const Scratch* s) { return s && !s->target; }

}  // namespace

bool DriveVolume::keeps(const std::string& name) {
    if (!startsWith(name, kUserPrefix)) return false;
    std::string_view rest = std::string_view(name).substr(kUserPrefix.size());
    if (rest.empty()) return false;
    if (!startsWith(rest, kApplePrefix) || startsWith(rest, kAppleMetadataPrefix)) return true;
    for (std::string_view kept : kKeptAppleNames)
        if (rest == kept) return true;
    return false;
}

std::string DriveVolume::quarantineValue(const Item& item) const {
    SystemTime at = item.modifiedTime ? *item.modifiedTime : clock().now();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(seconds < 0 ? 0 : seconds));
    return std::string("0081;") + hex + ";Tarvel Drive;";
}

void DriveVolume::setMode(uint64_t nodeId, int64_t mode) {
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    const int64_t m = mode & 0777;
    if (const Scratch* found = scratch_.find(k)) {
        if (found->linkTarget) return;
        if (found->mode == m && !found->target) return;
        Scratch copy = *found;
        copy.mode = m;
        keepMeta(l, copy, k);
        if (!copy.target) return;
        pushMode(l, *copy.target, m);
        return;
    }
    pushMode(l, k, m);
}

void DriveVolume::keepMeta(Lock& l, const Scratch& copy, const std::string& k) {
    // Still being written: its close saves the sidecar durably with this change, and a
    // crash before that close keeps the copy's earlier, consistent sidecar. Writing
    // (and syncing) it here too would cost a disk flush per chmod and per utimensat.
    if (!copy.dirty || copy.staging) saveSidecar(l, copy);
    scratch_.set(copy, k);
}

void DriveVolume::pushMode(Lock& l, const std::string& k, int64_t m) {
    std::optional<Item> item = store().item(k);
    if (!item || item->isLink() || isTrashed(l, *item)) return;
    const int64_t current = item->mode ? *item->mode : (item->isFolder ? Item::defaultFolderMode : Item::defaultMode);
    if (current == m) return;
    checkEncryptionTag(l, *item);
    item->mode = m;
    std::optional<std::string> made;
    if (item->linkForeign && (!item->quarantine || item->quarantine->empty())) {
        made = quarantineValue(*item);
        item->quarantine = made;
    }
    item->linkForeign = false;
    if (setup_.kind != DriveKind::googleDrive) {
        store().markLocalChange({k});
        store().upsert({*item}, true);
        if (setup_.kind == DriveKind::sftp) {
            unlocked(l, [&] { setup_.uploads->setStat(k, m, {}); });
        }
        return;
    }
    unlocked(l, [&] { setup_.uploads->queueMeta(k, m, made, std::nullopt); });
}

std::optional<std::string> DriveVolume::quarantine(uint64_t nodeId) {
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    const Scratch* s = scratch_.find(k);
    if (s && s->quarantine) return s->quarantine->empty() ? std::nullopt : s->quarantine;
    std::string itemKey = s && s->target ? *s->target : k;
    std::optional<Item> item = store().item(itemKey);
    if (!item || item->isFolder || item->isLink()) return std::nullopt;
    if (item->quarantine && !item->quarantine->empty()) return item->quarantine;
    if (item->linkForeign) return quarantineValue(*item);
    return std::nullopt;
}

void DriveVolume::setQuarantine(uint64_t nodeId, const std::optional<std::string>& value) {
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    const Scratch* found = scratch_.find(k);
    if (holdsOwnMeta(found)) {
        if (found->linkTarget) return;
        Scratch copy = *found;
        copy.quarantine = value ? *value : std::string();
        saveSidecar(l, copy);
        scratch_.set(copy, k);
        return;
    }
    pushQuarantine(l, found ? *found->target : k, value ? *value : std::string());
}

void DriveVolume::pushQuarantine(Lock& l, const std::string& k, const std::string& value) {
    std::optional<Item> item = store().item(k);
    if (!item || item->isFolder || item->isLink() || isTrashed(l, *item)) return;
    const std::string current = item->quarantine ? *item->quarantine : std::string();
    if (current == value && !item->linkForeign) return;
    if (setup_.kind == DriveKind::googleDrive && value.size() <= kQuarantinePropertyLimit) {
        unlocked(l, [&] { setup_.uploads->queueMeta(k, std::nullopt, value, std::nullopt); });
        return;
    }
    item->quarantine = value;
    if (value.empty()) item->linkForeign = false;
    store().markLocalChange({k});
    store().upsert({*item}, true);
}

std::optional<std::string> DriveVolume::xattr(uint64_t nodeId, const std::string& name) {
    if (name == quarantineKey) return quarantine(nodeId);
    if (!keeps(name)) return std::nullopt;
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    if (const Scratch* s = scratch_.find(k); holdsOwnMeta(s)) {
        auto it = s->xattrs.find(name);
        if (it == s->xattrs.end()) return std::nullopt;
        return it->second;
    }
    return store().xattr(k, name);
}

std::vector<std::string> DriveVolume::xattrNames(uint64_t nodeId) {
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    std::vector<std::string> names;
    if (const Scratch* s = scratch_.find(k); holdsOwnMeta(s)) {
        for (const auto& [n, v] : s->xattrs) names.push_back(n);
    } else {
        names = store().xattrNames(k);
    }
    std::erase_if(names, [](const std::string& n) { return n == quarantineKey; });
    return names;
}

void DriveVolume::setXattr(uint64_t nodeId, const std::string& name, const std::optional<std::string>& value) {
    if (name == quarantineKey) {
        setQuarantine(nodeId, value);
        return;
    }
    if (!startsWith(name, kUserPrefix)) throwPosix(EOPNOTSUPP);
    if (!keeps(name)) return;
    if (value && value->size() > xattrLimit) throwPosix(E2BIG);
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    if (const Scratch* found = scratch_.find(k); holdsOwnMeta(found)) {
        Scratch copy = *found;
        if (value) {
            copy.xattrs[name] = *value;
        } else {
            copy.xattrs.erase(name);
        }
        saveSidecar(l, copy);
        scratch_.set(copy, k);
        return;
    }
    if (!store().item(k)) throwPosix(ENOENT);
    store().setXattr(k, name, value);
}

SystemTime DriveVolume::keptPrecision(SystemTime t) const {
    if (setup_.kind == DriveKind::googleDrive) return std::chrono::floor<std::chrono::milliseconds>(t);
    return std::chrono::floor<std::chrono::seconds>(t);
}

void DriveVolume::setModified(uint64_t nodeId, SystemTime givenModified) {
    // What the cloud would keep, so the time reads back the same before and after it lands.
    const SystemTime modified = keptPrecision(givenModified);
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    if (const Scratch* s = scratch_.find(k)) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch());
        const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
        struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(secs.count()), static_cast<long>((ns - secs).count())}};
        if (::utimensat(AT_FDCWD, s->url.c_str(), times, 0) != 0) throwLocal(errno, "cannot date a scratch copy");
        return;
    }
    std::optional<Item> item = store().item(k);
    if (!item || isTrashed(l, *item)) return;
    std::optional<SystemTime> current = item->localModified ? item->localModified : item->modifiedTime;
    if (current && *current == modified) return;
    if (item->isFolder) {
        keepFolderTime(l, k, modified);
        return;
    }
    if (setup_.drive->pathAddressed()) {
        store().pool().write([&](db::WriteTx& tx) { store().setLocalModified(tx, k, modified); });
        return;
    }
    checkEncryptionTag(l, *item);
    unlocked(l, [&] { setup_.uploads->queueMeta(k, std::nullopt, std::nullopt, modified); });
}

void DriveVolume::setAccessed(uint64_t nodeId, SystemTime givenAccessed) {
    const SystemTime accessed = keptPrecision(givenAccessed);
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    if (const Scratch* found = scratch_.find(k)) {
        // Kept with the copy until it lands, whose landing hands it to the store; an
        // item the copy replaces gets it at once.
        Scratch copy = *found;
        copy.accessed = accessed;
        keepMeta(l, copy, k);
        if (!copy.target) return;
        k = *copy.target;
    }
    store().pool().write([&](db::WriteTx& tx) { store().setAccessed(tx, k, accessed); });
}

void DriveVolume::touchFolder(uint64_t nodeId) {
    if (nodeId == rootID) return;  // a top folder's time is the drive's own
    try {
        std::string k;
        {
            Lock l(mutex_);
            k = key(l, nodeId);
        }
        // The rest needs none of the volume's state: other operations need not wait
        // while the store's writer is busy.
        const SystemTime t = keptPrecision(clock().now());
        // A burst of changes in one folder within a tick of the kept precision (an
        // untar) writes its time once, not once per file.
        if (std::optional<Item> folder = store().item(k); folder && folder->localModified == t) return;
        sendFolderTime(k, t);
    } catch (const std::exception&) {
    }
}

void DriveVolume::keepFolderTime(Lock& l, const std::string& k, SystemTime t) {
    unlocked(l, [&] { sendFolderTime(k, t); });
}

void DriveVolume::sendFolderTime(const std::string& k, SystemTime t) {
    // The store's time is the one shown (a folder's local time outlives listings);
    // Google Drive keeps folder times too, so it is sent there as a file's is. A
    // crash may take the time back with the entry change that made it: not worth a
    // disk flush per created file.
    store().pool().writeUnsynced([&](db::WriteTx& tx) { store().setLocalModified(tx, k, t); });
    if (setup_.drive->pathAddressed()) return;
    setup_.uploads->queueMeta(k, std::nullopt, std::nullopt, t);
}

bool DriveVolume::alwaysOpens(uint64_t nodeId) {
    Lock l(mutex_);
    try {
        std::string k = key(l, nodeId);
        if (scratch_.contains(k)) return true;
        std::optional<Item> item = store().item(k);
        return item && item->isEncrypted;
    } catch (const std::exception&) {
        return false;
    }
}

bool DriveVolume::isWriting(uint64_t nodeId) {
    Lock l(mutex_);
    try {
        const Scratch* s = scratch_.find(key(l, nodeId));
        return s && s->dirty;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tarvel
