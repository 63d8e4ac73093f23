// Opening, reading, writing and extended attributes.
#include "FileSystem/TarvelVolume.h"

#include "FileSystem/ItemID.h"
#include "Platform/PosixError.h"

#include <cerrno>
#include <limits>

namespace tarvel {

namespace {
// Attributes the drive does not keep live in memory; bound how many one item holds.
constexpr size_t kMemoryXattrNames = 256;
}  // namespace

void TarvelVolume::open(uint64_t id) {
    std::lock_guard l(openedMutex_);
    // Counts opens, not openers: every call needs its own release, or the item stays open for
    // remove and rename.
    ++opened_[id];
}

void TarvelVolume::noteRemovedWhileOpen(uint64_t id) {
    std::lock_guard l(openedMutex_);
    // Closed meanwhile: nothing holds the file any more.
    if (opened_.count(id)) removedOpen_.insert(id);
}

bool TarvelVolume::removedWhileOpen(uint64_t id) const {
    std::lock_guard l(openedMutex_);
    return removedOpen_.count(id) > 0;
}

int TarvelVolume::openCount(uint64_t id) const {
    std::lock_guard l(openedMutex_);
    auto it = opened_.find(id);
    return it == opened_.end() ? 0 : it->second;
}

void TarvelVolume::flush(uint64_t id) {
    auto r = cloud(id);
    spending([&] { r.volume->closeSoon(r.node); });
}

void TarvelVolume::release(uint64_t id) {
    bool last = false;
    {
        std::lock_guard l(openedMutex_);
        auto it = opened_.find(id);
        // With two opens the first release leaves 1 and stops there; the second reaches 0 and
        // counts as the last. A release without a matching open finds no entry and changes
        // nothing.
        if (it != opened_.end() && --it->second <= 0) {
            opened_.erase(it);
            // The mark goes together with the last open, so a later open of the same id does not
            // start out as removed.
            removedOpen_.erase(id);
            last = true;
        }
    }
    // From here on openedMutex_ is no longer held, so the volume's work does not block other opens
    // and closes. An id that belongs to no cloud has no volume to tell.
    if (!last || !clouds_.cloudID(id)) return;
    auto r = cloud(id);
    r.volume->released(r.node);
}

namespace {

// Reads from `offset` with `once` until `out` is full or nothing comes: a short
// answer is not the end of the file. None as soon as `once` gives none.
template <typename Once>
std::optional<size_t> fill(int64_t offset, std::span<char> out, Once&& once) {
    // No byte past INT64_MAX: the offsets below stay representable.
    const auto room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - offset);
    // At offset INT64_MAX - 10 a buffer of 100 bytes is cut to 10, so `offset + total` cannot
    // overflow in the loop.
    if (out.size() > room) out = out.first(static_cast<size_t>(room));
    size_t total = 0;
    while (total < out.size()) {
        const std::optional<size_t> n = once(offset + static_cast<int64_t>(total), out.subspan(total));
        // A gap part way drops the bytes gathered so far: the answer is none and not a short
        // count, which a caller could take for the end of the file.
        if (!n) return std::nullopt;
        if (*n == 0) break;
        // Capped at the space left, so `total` never passes the buffer's size and the next subspan
        // stays valid even if `once` reports more than it was given room for.
        total += std::min(*n, out.size() - total);
    }
    return total;
}

}  // namespace

size_t TarvelVolume::read(uint64_t id, int64_t offset, std::span<char> out, uint64_t stream, pid_t reader) {
    if (offset < 0) throwPosix(EINVAL);
    auto r = cloud(id);
    // This lambda always returns a value, so `fill` cannot answer none and the dereference always
    // has something to read.
    return *fill(offset, out, [&](int64_t at, std::span<char> into) -> std::optional<size_t> {
        return r.volume->read(r.node, at, into, stream, reader);
    });
}

std::optional<size_t> TarvelVolume::readCached(uint64_t id, int64_t offset, std::span<char> out, uint64_t stream,
                                               pid_t reader) {
    if (offset < 0) return std::nullopt;
    const auto core = clouds_.checkedCore(id);
    // None tells the caller that the cache alone could not answer; it is different from 0, which
    // means that no bytes came.
    if (!core) return std::nullopt;
    return fill(offset, out, [&](int64_t at, std::span<char> into) {
        return core->volume->readCached(ItemID::nodeOf(id), at, into, stream, reader);
    });
}

void TarvelVolume::openedCached(uint64_t id, pid_t reader) noexcept {
    try {
        if (const auto core = clouds_.checkedCore(id)) core->volume->openedCached(ItemID::nodeOf(id), reader);
    } catch (const std::exception&) {
        // An item gone meanwhile has nothing to mark.
    }
}

size_t TarvelVolume::write(uint64_t id, std::span<const char> data, int64_t offset) {
    // The end of the write must fit in an int64_t. At offset INT64_MAX - 10, ten bytes pass and
    // eleven give EFBIG. The test subtracts because adding offset and size could itself overflow.
    if (offset < 0 || data.size() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - offset))
        throwPosix(EFBIG);
    auto r = cloud(id);
    // The stores' headroom is for removals and folders, not for more bytes.
    if (clouds_.reserve().full()) throwPosix(ENOSPC);
    return spending([&] { return r.volume->write(r.node, data, offset); });
}

std::optional<TarvelVolume::Resolved> TarvelVolume::driveBacked(uint64_t id) {
    // A cloud's top folder has no item row of its own: its attributes live in memory.
    if (ItemID::nodeOf(id) == DriveVolume::rootID) return std::nullopt;
    return tryCloud(id);
}

std::string TarvelVolume::xattr(uint64_t id, const std::string& name) {
    {
        std::lock_guard l(xattrsMutex_);
        // Memory is asked before the drive. That is why setXattr erases the memory copy once the
        // drive holds the value: an older one left here would hide it.
        if (auto it = xattrs_.find(id); it != xattrs_.end())
            if (auto v = it->second.find(name); v != it->second.end()) return v->second;
    }
    if (!DriveVolume::keeps(name)) throwPosix(ENODATA);
    auto r = driveBacked(id);
    if (!r) throwPosix(ENODATA);
    auto value = r->volume->xattr(r->node, name);
    if (!value) throwPosix(ENODATA);
    return *value;
}

void TarvelVolume::setXattr(uint64_t id, const std::string& name, const std::string& value, XattrPolicy policy) {
    if (value.size() > kXattrLimit) throwPosix(E2BIG);
    // Names the drive does not keep, and items without a drive row, end up with no `r` and are
    // stored in memory below.
    auto r = DriveVolume::keeps(name) ? driveBacked(id) : std::nullopt;
    if (!r) {
        // The policy test and the store share one lock, so of two `create` calls for the same name
        // only one can succeed.
        std::lock_guard l(xattrsMutex_);
        auto& names = xattrs_[id];
        const bool exists = names.count(name) != 0;
        if (policy == XattrPolicy::create && exists) throwPosix(EEXIST);
        if (policy == XattrPolicy::replace && !exists) throwPosix(ENODATA);
        // The limit applies to new names only: with 256 names held, a 257th gives ENOSPC, while
        // changing one of the 256 still works.
        if (!exists && names.size() >= kMemoryXattrNames) throwPosix(ENOSPC);
        names[name] = value;
        return;
    }
    bool exists = false;
    {
        std::lock_guard l(xattrsMutex_);
        auto it = xattrs_.find(id);
        exists = it != xattrs_.end() && it->second.count(name) != 0;
    }
    // The drive is asked only when memory does not know the name, and outside the lock, so a slow
    // lookup does not hold up other attribute calls.
    if (!exists) exists = r->volume->xattr(r->node, name).has_value();
    if (policy == XattrPolicy::create && exists) throwPosix(EEXIST);
    if (policy == XattrPolicy::replace && !exists) throwPosix(ENODATA);
    r->volume->setXattr(r->node, name, value);
    std::lock_guard l(xattrsMutex_);
    // Runs only after the drive took the value; if that call throws, the memory copy stays and
    // still answers.
    if (auto it = xattrs_.find(id); it != xattrs_.end()) it->second.erase(name);  // the drive's copy is the one
}

void TarvelVolume::removeXattr(uint64_t id, const std::string& name) {
    {
        std::lock_guard l(xattrsMutex_);
        if (auto it = xattrs_.find(id); it != xattrs_.end() && it->second.erase(name)) return;
    }
    auto r = DriveVolume::keeps(name) ? driveBacked(id) : std::nullopt;
    // Setting none below removes the attribute, so a name that is not there has to be caught first
    // to get its ENODATA.
    if (!r || !r->volume->xattr(r->node, name)) throwPosix(ENODATA);
    r->volume->setXattr(r->node, name, std::nullopt);
}

std::vector<std::string> TarvelVolume::xattrNames(uint64_t id) {
    // A set, so a name held both in memory and on the drive is listed once; the result comes out
    // sorted.
    std::set<std::string> names;
    {
        std::lock_guard l(xattrsMutex_);
        if (auto it = xattrs_.find(id); it != xattrs_.end())
            for (const auto& [n, _] : it->second) names.insert(n);
    }
    if (auto r = driveBacked(id)) {
        try {
            for (auto& n : r->volume->xattrNames(r->node)) names.insert(n);
        } catch (const std::exception&) {
            // The memory names alone are answered.
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace tarvel
