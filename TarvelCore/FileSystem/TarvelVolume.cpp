/*
 * Turns an item identifier into a cloud's volume and a node number, calls that volume, and puts
 * the node it returns back into item form under the same tag. cloud() and itemForm() are the two
 * halves of that path; the drive's root has no cloud and is answered here from the registry's
 * ready clouds. remember() and forget() count the kernel's references, and the last one dropped
 * clears the item's other records, while retire() clears records of a whole tag at once.
 */
#include "FileSystem/TarvelVolume.h"

#include "FileSystem/ItemID.h"
#include "Platform/PosixError.h"
#include "Store/Item.h"

#include <cerrno>

namespace tarvel {

TarvelVolume::TarvelVolume(Clouds& clouds, LinkPlaces places, SystemTime made)
    : clouds_(clouds), places_(std::move(places)), made_(made), coherence_(coherenceProbe()) {
    // The handler's tag comes shifted up, so it is shifted down to compare with what ItemID::tagOf
    // gives.
    retireToken_ = clouds_.addRetireHandler([this](uint64_t tag) { retire(tag >> ItemID::tagShift); });
}

TarvelVolume::~TarvelVolume() {
    // The handler captures this, so it is taken out before the members it uses are destroyed.
    clouds_.removeRetireHandler(retireToken_);
    std::lock_guard l(pulledMutex_);
    pulled_.reset();
}

TarvelVolume::Resolved TarvelVolume::cloud(uint64_t id) {
    const auto cid = clouds_.cloudID(id);
    if (!cid) throwPosix(EPERM);
    auto core = clouds_.core(*cid);
    if (!core) throwPosix(ENOENT);
    // The result shares ownership of the volume, which therefore outlives the call made on it even
    // if the registry lets go of it meanwhile.
    return Resolved{*cid, core->volume, ItemID::nodeOf(id)};
}

std::optional<TarvelVolume::Resolved> TarvelVolume::tryCloud(uint64_t id) {
    try {
        return cloud(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TarvelVolume::Node TarvelVolume::itemForm(const Node& n, uint64_t tag, const CloudID& cloud) const {
    Node out = n;
    out.id = ItemID::make(tag, n.id);
    // A cloud's own root becomes a top folder: it takes its name from the registry and the drive's
    // root as its parent, and gets made_ only when it has no time of its own.
    if (n.id == DriveVolume::rootID) {
        out.name = clouds_.folderName(cloud);
        out.parent = ItemID::root;
        if (!out.modified) out.modified = made_;
    } else {
        out.parent = ItemID::make(tag, n.parent);
    }
    return out;
}

namespace {
VolumeNode fixedFolder(uint64_t id, uint64_t parent, std::string name, SystemTime made) {
    return VolumeNode{id, parent, std::move(name), true, 0, made, false, 0755};
}
}  // namespace

TarvelVolume::Node TarvelVolume::node(uint64_t id) {
    // The root is its own parent. It must be answered before cloud(), which refuses it with EPERM.
    if (id == ItemID::root) return fixedFolder(ItemID::root, ItemID::root, "", made_);
    auto r = cloud(id);
    return itemForm(r.volume->attributes(r.node), ItemID::tagOf(id), r.cloud);
}

std::vector<TarvelVolume::Node> TarvelVolume::children(uint64_t id) {
    std::vector<Node> out;
    if (id == ItemID::root) {
        for (const auto& c : clouds_.readyClouds()) {
            const auto tag = clouds_.tag(c);
            // A ready cloud without a tag or a core is left out, so it does not fail the listing
            // of the others.
            if (!tag) continue;
            auto core = clouds_.core(c);
            if (!core) continue;
            core->volume->noteTopListed();
            out.push_back(fixedFolder(ItemID::topFolder(*tag), ItemID::root, clouds_.folderName(c), made_));
        }
        return out;
    }
    auto r = cloud(id);
    const auto tag = ItemID::tagOf(id);
    for (const auto& n : r.volume->list(r.node)) out.push_back(itemForm(n, tag, r.cloud));
    return out;
}

TarvelVolume::Node TarvelVolume::lookup(uint64_t dir, const std::string& name) {
    if (dir == ItemID::root) {
        // Both names are compared in folded form, and the node returned carries the folder's own
        // name, not the spelling asked for.
        const auto folded = Item::fold(name);
        for (auto& top : children(ItemID::root))
            if (Item::fold(top.name) == folded) return top;
        throwPosix(ENOENT);
    }
    auto r = cloud(dir);
    return itemForm(r.volume->lookup(name, r.node), ItemID::tagOf(dir), r.cloud);
}

void TarvelVolume::remember(uint64_t id, uint64_t count) {
    std::lock_guard l(refsMutex_);
    auto& n = refs_[id];
    // Stops at the maximum, because a wrapped count would be small and reclaim the item too early.
    // With n two below the maximum and count 5, 5 > 2 gives UINT64_MAX.
    n = count > UINT64_MAX - n ? UINT64_MAX : n + count;
}

void TarvelVolume::forget(uint64_t id, uint64_t count) {
    {
        std::lock_guard l(refsMutex_);
        auto it = refs_.find(id);
        // Identifiers whose counts retire() has dropped end here too, so no volume is asked about
        // them.
        if (it == refs_.end()) return;
        // With 5 references, forgetting 3 leaves 2; forgetting 5 or more erases the entry, so the
        // count cannot go below zero.
        if (it->second > count) {
            it->second -= count;
            return;
        }
        refs_.erase(it);
    }
    coherence_.forgetItem(id);
    // Reclaim: the kernel holds the item no more.
    {
        std::lock_guard l(openedMutex_);
        opened_.erase(id);
        removedOpen_.erase(id);
    }
    if (id == ItemID::root || !clouds_.cloudID(id)) return;
    // An item whose cloud can no longer be resolved is still reclaimed; only the word to its
    // volume is left out.
    if (auto r = tryCloud(id)) {
        try {
            r->volume->released(r->node);
        } catch (const std::exception&) {
            // A release is a hint to the volume; nothing to answer.
        }
    }
}

uint64_t TarvelVolume::references(uint64_t id) const {
    std::lock_guard l(refsMutex_);
    auto it = refs_.find(id);
    return it == refs_.end() ? 0 : it->second;
}

ItemAttributes TarvelVolume::attributes(uint64_t id) {
    ItemAttributes a = itemAttributes(node(id));
    // As a local file system answers for a file removed while open: no name leads to it.
    if (removedWhileOpen(id)) a.links = 0;
    return a;
}

ItemAttributes TarvelVolume::setAttributes(uint64_t id, const SetRequest& request) {
    // Every item belongs to the mount's user and group; giving it to anyone else
    // cannot be done, and saying it was would be a lie. Refused before any change.
    if (request.owner || request.group) {
        // Naming the present owner or group passes, so a request that repeats them is no error.
        const ItemAttributes before = attributes(id);
        if ((request.owner && *request.owner != before.uid) || (request.group && *request.group != before.gid))
            throwPosix(EPERM);
    }
    // The size changes before the times, so a modification time in the same request is written
    // after the truncation.
    if (request.size) {
        if (*request.size < 0) throwPosix(EINVAL);
        auto r = cloud(id);
        r.volume->truncate(r.node, *request.size);
    }
    // The root has no cloud, so its mode and times are passed over without an error, whereas a
    // size given for it reaches cloud() and throws EPERM.
    if ((request.mode || request.modified || request.accessed) && clouds_.cloudID(id)) {
        auto r = cloud(id);
        // A top folder's mode and times are the drive's own, fixed.
        if (r.node != DriveVolume::rootID) {
            // Keeps only the permission bits: 0100644 becomes 0644.
            if (request.mode) r.volume->setMode(r.node, *request.mode & 0777);
            if (request.modified) r.volume->setModified(r.node, *request.modified);
            if (request.accessed) r.volume->setAccessed(r.node, *request.accessed);
        }
    }
    return attributes(id);
}

// Each table is cleared under its own lock in turn, so another thread may see some of them cleared
// and others not yet.
void TarvelVolume::retire(uint64_t tag) {
    const auto ofTag = [tag](uint64_t id) { return ItemID::tagOf(id) == tag; };
    {
        std::lock_guard l(refsMutex_);
        std::erase_if(refs_, [&](const auto& e) { return ofTag(e.first); });
    }
    coherence_.forgetIf(ofTag);
    {
        std::lock_guard l(xattrsMutex_);
        std::erase_if(xattrs_, [&](const auto& e) { return ofTag(e.first); });
    }
    {
        std::lock_guard l(listingsMutex_);
        // Matched by the folder that was listed, not by the entries in the snapshot.
        std::erase_if(listings_, [&](const auto& e) { return ofTag(e.second.dir); });
    }
}

uint64_t TarvelVolume::openListing(uint64_t dir) {
    // Taken before the lock, because children() calls into the registry and the volumes.
    Listing snapshot{dir, children(dir)};
    std::lock_guard l(listingsMutex_);
    // Numbers start at 1 and are not given again when a listing closes, so a stale one finds no
    // other listing.
    const auto id = ++nextListing_;
    listings_.emplace(id, std::move(snapshot));
    return id;
}

std::vector<TarvelVolume::Node> TarvelVolume::listingEntries(uint64_t listing, size_t from, size_t count) const {
    std::lock_guard l(listingsMutex_);
    auto it = listings_.find(listing);
    if (it == listings_.end()) throwPosix(EBADF);
    const auto& all = it->second.entries;
    if (from >= all.size()) return {};
    // Clamping count to what is left also keeps the sum from overflowing: with 10 entries, from 8
    // and count 5, the end is 8 + 2 = 10.
    const size_t end = from + std::min(count, all.size() - from);
    return std::vector<Node>(all.begin() + static_cast<ptrdiff_t>(from), all.begin() + static_cast<ptrdiff_t>(end));
}

void TarvelVolume::closeListing(uint64_t listing) {
    std::lock_guard l(listingsMutex_);
    // Closing an unknown or already closed listing does nothing.
    listings_.erase(listing);
}

void TarvelVolume::unmount(Duration within) { clouds_.flushAll(within); }

void TarvelVolume::synchronize() {
    for (auto& v : clouds_.volumes()) v->syncToDisk();
}

void TarvelVolume::syncItem(uint64_t id) {
    // The root has no files of its own to sync, and cloud() would turn the request into EPERM.
    if (id == ItemID::root) return;
    auto r = cloud(id);
    r.volume->syncFile(r.node);
}

}  // namespace tarvel
