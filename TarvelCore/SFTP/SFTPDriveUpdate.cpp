// Rename, move, move into the trash and mode changes. A server keeps no properties,
// so an update becomes RENAMEs and a SETSTAT; the item keeps its id throughout.
#include "SFTP/SFTPDrive.h"

#include "Dropbox/DropboxNames.h"
#include "Platform/PosixError.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPIdentity.h"
#include "Store/MetadataStore.h"
#include "Store/Upload.h"

#include <cerrno>

namespace tarvel {

namespace {

// No map, no such key and a key set to null all give an empty result, so a request to clear a
// property reads here like one that does not mention it.
std::optional<std::string> property(
    const std::optional<std::map<std::string, std::optional<std::string>>>& properties, const char* key) {
    if (!properties) return std::nullopt;
    auto it = properties->find(key);
    return it == properties->end() ? std::nullopt : it->second;
}

std::optional<uint32_t> octalMode(const std::string& text) {
    // Eleven octal digits can exceed 32 bits, but the wrap only loses high bits and the caller
    // keeps just the low nine. "755" gives 7 * 64 + 5 * 8 + 5 = 493.
    if (text.empty() || text.size() > 11) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

bool isPlainFailure(const DriveError& e) { return e.kind() == DriveError::Kind::http && e.status() == 400 && e.reason() == "sftp"; }

}  // namespace

// Clears up a replacement of this item that was cut short, before the item is renamed or trashed.
// A pending upload with a session is left to putBack, which knows both names; otherwise the old
// copy returns to the item's name if that name is vacant.
void SFTPDrive::settleAside(const std::string& id, const std::string& itemPath, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (!asideSince_.count(id)) return;
    }
    // Taken while update already holds it, and putBack takes it once more; the lock is recursive.
    // It is acquired with mutex_ released, which keeps the order placing first, mutex_ second.
    auto place = placing();
    std::vector<Upload> uploads;
    try {
        if (store_) uploads = store_->pendingUploads();
    } catch (...) {
        uploads.clear();
    }
    for (const Upload& u : uploads) {
        if (u.targetDriveId != id) continue;
        if (u.sessionURL) return putBack(*u.sessionURL, stop);
        break;
    }
    const std::string aside = SFTPDrivePaths::join(SFTPDrivePaths::folderOf(itemPath), SFTPIdentity::asideName(id));
    // A file under the item's name wins over the copy set aside, so the move back happens only
    // onto an empty place.
    if (exists(itemPath, stop)) return;
    if (exists(aside, stop)) runner_.move(aside, itemPath, 0, true, stop);
}

// The steps run in a fixed order: settle an unfinished replacement, then trash, then mode, then
// name and folder. A tdDeletedAt property turns the whole call into a move to the trash, and the
// other changes are not applied. Of the added parents only the first is used, and the removed ones
// are ignored.
DriveFile SFTPDrive::update(const std::string& id, const std::optional<std::string>& name,
                            const std::vector<std::string>& addParents, const std::vector<std::string>&,
                            const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                            std::stop_token stop) {
    auto place = placing();
    std::optional<Node> n = node(id);
    if (!n) throw DriveError(DriveError::Kind::notFound);
    const std::string curPath = path(id, stop);
    settleAside(id, curPath, stop);
    if (auto deletedAt = property(appProperties, "tdDeletedAt")) return moveToTrash(id, n->name, curPath, *deletedAt, stop);

    const SFTPAttributes here = statStep(curPath, false, stop);
    const bool isLink = here.isSymlink();
    std::optional<uint64_t> size;
    if (!isLink) size = here.size;
    if (auto modeText = property(appProperties, "tdMode")) {
        if (auto m = octalMode(*modeText)) {
            // Thrown before anything is sent, so a rename asked for in the same call does not
            // happen either.
            if (isLink) throwPosix(EPERM);
            SFTPAttributes change;
            // The setuid, setgid and sticky bits stay; file-type bits are never sent.
            change.permissions = (here.permissions.value_or(0) & 07000) + (*m & 0777);
            runner_.withClient<void>(true, [curPath, change](SFTPClient& c) { c.setstat(curPath, change); }, stop);
        }
    }
    const std::string newParent = addParents.empty() ? n->parent : addParents.front();
    dropbox::NameParts parts{n->name, false, false};
    if (!isLink) parts = dropbox::storedNameParts(n->name, here.isDirectory());
    if (!parts.encrypted && property(appProperties, "tdEnc") == "1") parts.encrypted = true;
    std::string newName = name.value_or(parts.shown);
    // The endings go on in the same order as for a new upload, link first: a shown name "a" with
    // both becomes "a.tdlink.tdenc".
    if (parts.link) newName += ".tdlink";
    if (parts.encrypted) newName += ".tdenc";
    // A call that changed only the mode, or nothing, ends here; renaming an item onto itself could
    // be refused.
    if (newParent == n->parent && newName == n->name) return get(id, stop);
    const std::string newPath = SFTPDrivePaths::join(path(newParent, stop), newName);
    const int64_t moved = size ? static_cast<int64_t>(std::min<uint64_t>(*size, INT64_MAX)) : 0;
    const bool sized = !size;

    if (newParent == n->parent && lowercased(newName) == lowercased(n->name)) {
        // Case-insensitive servers see the old and the new name as one: go through
        // a marker name, and put the item back when the second step fails.
        const std::string tmpPath =
            SFTPDrivePaths::join(SFTPDrivePaths::folderOf(curPath), SFTPIdentity::caseStepName(id));
        try {
            runner_.move(curPath, tmpPath, moved, sized, stop);
        } catch (const DriveError& e) {
            // The reply does not say what went wrong, so the server is looked at: when the item
            // still has its old name and the marker name is free, the rename itself was refused.
            if (!isPlainFailure(e) || exists(tmpPath, stop)) throw;
            if (exists(curPath, stop)) throwPosix(ENOTSUP);
            throw;
        }
        try {
            runner_.move(tmpPath, newPath, moved, sized, stop);
        } catch (...) {
            try {
                runner_.move(tmpPath, curPath, moved, sized, stop);
            } catch (...) {
            }
            throw;
        }
    } else {
        try {
            runner_.move(curPath, newPath, moved, sized, stop);
        } catch (const DriveError& e) {
            if (!isPlainFailure(e) || exists(newPath, stop)) throw;
            // The same refusal is told apart by what was asked: within one folder it reads as
            // renaming not supported, between folders as EXDEV, the POSIX error for a rename
            // across file systems.
            if (exists(curPath, stop)) throwPosix(newParent == n->parent ? ENOTSUP : EXDEV);
            throw;
        }
    }
    placeStep("moved");
    {
        std::lock_guard lock(mutex_);
        // Has to follow the successful rename and precede get, which looks the id up and must find
        // it at the new place.
        remember(id, newParent, newName);
    }
    return get(id, stop);
}

DriveFile SFTPDrive::moveToTrash(const std::string& id, const std::string& current, const std::string& curPath,
                                 const std::string& deletedAt, std::stop_token stop) {
    const std::string trashId = SFTPIdentity::trashID(root(stop));
    const std::string trashPath = path(trashId, stop);
    if (!exists(trashPath, stop)) makeTrash(trashPath, stop);
    std::set<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        // Names the drive already knows in the trash count as taken too. They are compared in
        // repaired UTF-8, and the set is built before the server checks so that mutex_ is not held
        // over them.
        for (const auto& [stored, itemId] : knownNames(trashId)) taken.insert(repairedUTF8(stored));
    }
    std::string free = freeName(trashPath, current, stop, taken);
    try {
        runner_.move(curPath, SFTPDrivePaths::join(trashPath, free), 0, true, stop);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::http && e.status() == 403) throw noTrash();
        if (!isPlainFailure(e)) throw;
        // Two trash moves may pick the same free name: take the next one.
        bool moved = false;
        // Goes on only while the chosen name turns out to be occupied. A refusal with the name
        // still free has another cause, so the loop ends there, as it does after 20 refused tries.
        for (int tries = 0; !moved && tries < 20 && exists(SFTPDrivePaths::join(trashPath, free), stop);) {
            free = freeName(trashPath, current, stop, taken);
            try {
                runner_.move(curPath, SFTPDrivePaths::join(trashPath, free), 0, true, stop);
                moved = true;
            } catch (const DriveError& again) {
                if (!isPlainFailure(again)) throw;
                ++tries;
            }
        }
        if (!moved) throw noTrash();
    }
    {
        std::lock_guard lock(mutex_);
        remember(id, trashId, free);
        watched_.erase(id);
        rawNames_.erase(id);
    }
    DriveFile f = get(id, stop);
    if (!f.appProperties) f.appProperties.emplace();
    (*f.appProperties)["tdDeletedAt"] = deletedAt;
    // Added by hand because the server cannot hold it, and file() finds a deletion time only in a
    // store row that already has one.
    return f;
}

void SFTPDrive::makeTrash(const std::string& trashPath, std::stop_token stop) {
    try {
        SFTPAttributes a;
        a.permissions = 0700;
        runner_.withClient<void>(false, [trashPath, a](SFTPClient& c) { c.mkdir(trashPath, a); }, stop);
    } catch (const DriveError& e) {
        const bool permission = e.kind() == DriveError::Kind::http && e.status() == 403;
        const bool plain = e.kind() == DriveError::Kind::http && e.reason() == "sftp";
        if (!permission && !plain) {
            if (exists(trashPath, stop)) return;
            throw;
        }
        // Whether the folder exists decides, not the reply, since another client may have made it
        // in the meantime.
        if (exists(trashPath, stop)) return;
        if (plain) {
            try {
                // The second try sends no permissions, for a server that refuses a mkdir carrying
                // them. Its own error is dropped because the check below settles the outcome.
                runner_.withClient<void>(false, [trashPath](SFTPClient& c) { c.mkdir(trashPath); }, stop);
            } catch (...) {
            }
        }
        if (!exists(trashPath, stop)) throw noTrash();
    }
}

}  // namespace tarvel
