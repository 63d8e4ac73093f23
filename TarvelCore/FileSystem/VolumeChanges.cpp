// Creating, removing and renaming items, and symbolic links.
#include "FileSystem/TarvelVolume.h"

#include "CloudRecords/LinkPath.h"
#include "FileSystem/ItemID.h"
#include "Platform/Notices.h"
#include "Platform/PosixError.h"

#include <cerrno>

namespace tarvel {

namespace {

// The node a name leads to, or none when the volume answers ENOENT.
std::optional<VolumeNode> childOrNone(DriveVolume& volume, const std::string& name, uint64_t dir) {
    try {
        return volume.lookup(name, dir);
    } catch (const std::system_error& e) {
        // Only ENOENT means that the name is free. Any other failure goes on to the caller, so a
        // rename never takes a folder it could not look into for one without that name.
        if (posixCode(e) == ENOENT) return std::nullopt;
        throw;
    }
}

}  // namespace

TarvelVolume::Node TarvelVolume::create(uint64_t dir, const std::string& name, bool folder,
                                        std::optional<int64_t> mode) {
    auto r = cloud(dir);
    r.volume->checkPathFits(r.node, name);
    // Only the nine permission bits count. A file asked for with 0100600 gives 0600, which differs
    // from 0644 and is custom; a folder asked for with 0755 has the default and skips the extra
    // step.
    const bool customMode = mode && (*mode & 0777) != (folder ? 0755 : 0644);
    if (!folder) {
        // The mode goes into the new copy's first save: no second synced save per file.
        auto made = r.volume->createFile(name, r.node, customMode ? std::optional<int64_t>(*mode & 0777) : std::nullopt);
        r.volume->touchFolder(r.node);
        return itemForm(made, ItemID::tagOf(dir), r.cloud);
    }
    auto made = freeing([&] { return r.volume->createFolder(name, r.node); });
    r.volume->touchFolder(r.node);
    // Unlike a file, a folder is made without its mode, so a custom one is set afterwards. The
    // attributes are read again because `made` still describes the folder as it was before the
    // change.
    if (customMode) {
        r.volume->setMode(made.id, *mode & 0777);
        made = r.volume->attributes(made.id);
    }
    return itemForm(made, ItemID::tagOf(dir), r.cloud);
}

void TarvelVolume::remove(uint64_t dir, const std::string& name, bool folder) {
    auto r = cloud(dir);  // the root holds only top folders: EPERM
    r.volume->checkPathFits(r.node, name);
    const auto target = r.volume->lookup(name, r.node);
    if (folder && !target.isFolder) throwPosix(ENOTDIR);
    if (!folder && target.isFolder) throwPosix(EISDIR);
    const auto id = ItemID::make(ItemID::tagOf(dir), target.id);
    // Taken before the removal, because the volume has to be told whether someone still has the
    // file open. The count can fall to zero while the removal runs, so it is asked again at the
    // end.
    const bool open = openCount(id) > 0;
    freeing([&] { r.volume->remove(target.id, name, r.node, open, false); });
    r.volume->touchFolder(r.node);
    if (open) noteRemovedWhileOpen(id);
    // Closed while the removal ran: the volume finishes what it held back for it.
    if (open && openCount(id) == 0) r.volume->released(target.id);
}

void TarvelVolume::rename(uint64_t dir, const std::string& name, uint64_t newDir, const std::string& newName,
                          RenameMode mode) {
    auto from = cloud(dir);    // a top folder sits in the root: EPERM
    auto to = cloud(newDir);   // nothing moves into the root: EPERM
    // EXDEV is the usual answer for a move between file systems; tools such as mv then copy the
    // item and delete the original.
    if (!(from.cloud == to.cloud)) throwPosix(EXDEV);
    to.volume->checkPathFits(to.node, newName);
    const auto item = from.volume->lookup(name, from.node);
    std::optional<uint64_t> replacing;
    bool replacingOpen = false;
    uint64_t replacedID = 0;
    // A lookup that finds the moved item itself, as when the old and new names are equal, is no
    // replacement. Without the id comparison the item would be handed to the volume as the one to
    // replace.
    if (auto existing = childOrNone(*to.volume, newName, to.node); existing && existing->id != item.id) {
        if (mode == RenameMode::noReplace) throwPosix(EEXIST);
        replacing = existing->id;
        replacedID = ItemID::make(ItemID::tagOf(newDir), existing->id);
        replacingOpen = openCount(replacedID) > 0;
    }
    from.volume->rename(item.id, newName, to.node, replacing, replacingOpen);
    from.volume->touchFolder(from.node);
    if (to.node != from.node) to.volume->touchFolder(to.node);
    if (replacingOpen) noteRemovedWhileOpen(replacedID);
    // The same late-close check as in remove: if the last release came while the rename ran, the
    // replaced file's `released` call is made here, since no later close will make it.
    if (replacing && replacingOpen && openCount(replacedID) == 0) from.volume->released(*replacing);
}

// Decides the text a new link keeps, first match first: the form storedLocal gives, a relative
// target unchanged, the portable form of an absolute one, or else the target as it was given.
std::string TarvelVolume::storedTarget(uint64_t dir, const std::string& target) {
    if (auto kept = LinkPath::storedLocal(target, places_.home)) return *kept;
    if (target.empty() || target.front() != '/') return target;
    // The link's folder as a path inside the mount, built from the names upwards.
    std::vector<std::string> names;
    // Each name goes in at the front because the walk runs from the link's folder up to the root.
    // For folder b in a in the top folder c the list grows from b to a, b and then c, a, b, which
    // gives mount/c/a/b.
    for (uint64_t id = dir; id != ItemID::root;) {
        auto n = node(id);
        names.insert(names.begin(), n.name);
        id = n.parent;
    }
    auto folder = places_.mount;
    for (const auto& n : names) folder /= n;
    if (auto portable = LinkPath::portable(target, folder.string(), places_.mount.string())) return *portable;
    return target;
}

TarvelVolume::Node TarvelVolume::symlink(uint64_t dir, const std::string& name, const std::string& target) {
    auto r = cloud(dir);
    r.volume->checkPathFits(r.node, name);
    const auto stored = storedTarget(dir, target);
    auto made = r.volume->createLink(name, stored, r.node);
    r.volume->touchFolder(r.node);
    return itemForm(made, ItemID::tagOf(dir), r.cloud);
}

std::optional<std::string> TarvelVolume::keptTarget(const std::string& target, const std::filesystem::path& home) {
    // Containment after normalising: ".../local/../../x" is not in the keep folder.
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto keep = LinkPath::normalize(LinkPath::localRoot(home).string());
    const auto normal = LinkPath::normalize(target);
    // The keep folder itself does not count, only paths below it.
    if (normal == keep || !LinkPath::isInside(normal, keep)) return std::nullopt;
    return normal;
}

std::string TarvelVolume::readLink(uint64_t id) {
    auto r = cloud(id);
    auto target = r.volume->readLink(r.node);
    if (auto kept = keptTarget(target, places_.home)) {
        bool fresh = false;
        {
            std::lock_guard l(keptMutex_);
            // `second` is true only for the first insertion, so each normalised target posts one
            // notice however often its links are read. Posting waits until the lock is released,
            // so observers do not run under keptMutex_.
            fresh = keptAsked_.insert(*kept).second;
        }
        if (fresh) Notices::post(Notices::kKeptFolder);
    }
    return target;
}

}  // namespace tarvel
