// The mounted drive as one volume: the root lists one top folder per served cloud,
// and every other item belongs to the cloud named by its identifier's tag (see
// ItemID.h). Each operation resolves identifiers through the registry, refuses what
// the drive itself cannot do (the root and the top folders cannot be created in,
// removed or renamed: EPERM; items cannot move between clouds: EXDEV) and hands the
// rest to the cloud's DriveVolume. It holds no kernel types: the adapter maps
// requests onto these calls and their POSIX errors onto replies. The root and the
// top folders, which no cloud dates, show the time the volume was made (the mount's
// start) rather than 1970.
//
// Errors: every operation throws POSIX errors as std::system_error (generic
// category) or lets the volume's and the cloud's errors through; callers turn them
// into error numbers with runOperation.
//
// Kernel bookkeeping lives here too: the lookup count of every identifier handed to
// the kernel (remember/forget; at zero the item is reclaimed and its volume told it
// was released), open counts and which open files were removed (they show no link
// until their last close), listing snapshots served by index, and extended
// attributes the drive does not keep (memory only). What the kernel was told of
// names and file versions is kept by a KernelCoherence: while a kernel cache is
// attached, every pull that changed a cloud's store starts a check that invalidates
// what the kernel holds wrongly.
//
// Thread-safety: every member may be called from any thread at once. Each table has
// its own mutex, held only for the table operation itself, never across a call into
// a volume or the registry and never together with another.
#pragma once

#include "FileSystem/Clouds.h"
#include "FileSystem/ItemAttributes.h"
#include "FileSystem/KernelCoherence.h"
#include "Platform/Clock.h"
#include "Platform/Notices.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvel {

class TarvelVolume {
public:
    using Node = VolumeNode;

    // An item identifier resolved to its cloud.
    struct Resolved {
        CloudID cloud;
        std::shared_ptr<DriveVolume> volume;
        uint64_t node = 0;
    };
    enum class RenameMode { replace, noReplace };
    struct SetRequest {
        std::optional<int64_t> size;
        std::optional<int64_t> mode;  // permission bits are taken from it
        std::optional<SystemTime> modified;
        std::optional<SystemTime> accessed;
        // Owners cannot change here: only the mount's own user and group are accepted.
        std::optional<uint32_t> owner;
        std::optional<uint32_t> group;
    };
    struct Listing {
        uint64_t dir = 0;
        std::vector<Node> entries;
    };

    // Where symbolic links point to when they lead into the drive, and the real home
    // whose keep folder holds the links kept on this computer.
    struct LinkPlaces {
        std::filesystem::path mount;
        std::filesystem::path home;
    };

    // `made`: the time the root and the top folders show.
    TarvelVolume(Clouds& clouds, LinkPlaces places, SystemTime made = Clock::system().now());
    ~TarvelVolume();
    TarvelVolume(const TarvelVolume&) = delete;
    TarvelVolume& operator=(const TarvelVolume&) = delete;

    Clouds& clouds() { return clouds_; }

    // ===== Identifiers ======================================================
    // EPERM for an identifier of no cloud (the root included), ENOENT for a cloud
    // the registry cannot build.
    Resolved cloud(uint64_t id);
    // The node of an identifier in item form.
    Node node(uint64_t id);
    // The children in item form; the root's are the top folders of the ready clouds.
    std::vector<Node> children(uint64_t id);
    // The node in item form of a node of the cloud whose items carry `tag`.
    Node itemForm(const Node& node, uint64_t tag, const CloudID& cloud) const;

    // ===== Lookup and the kernel's references ================================
    Node lookup(uint64_t dir, const std::string& name);
    // The kernel now holds `count` more references to the item.
    void remember(uint64_t id, uint64_t count = 1);
    // The kernel dropped `count` references; at zero the item is reclaimed.
    void forget(uint64_t id, uint64_t count);
    // The references the kernel holds (0 when none).
    uint64_t references(uint64_t id) const;

    // ===== Attributes =========================================================
    ItemAttributes attributes(uint64_t id);
    // EPERM for an owner or group other than the item's (the mount's own), before
    // anything changes.
    ItemAttributes setAttributes(uint64_t id, const SetRequest& request);

    // ===== Changing the tree ==================================================
    Node create(uint64_t dir, const std::string& name, bool folder, std::optional<int64_t> mode);
    // Removes a file (`folder` false: EISDIR for a folder) or an empty folder
    // (`folder` true: ENOTDIR for anything else).
    void remove(uint64_t dir, const std::string& name, bool folder);
    void rename(uint64_t dir, const std::string& name, uint64_t newDir, const std::string& newName,
                RenameMode mode);
    Node symlink(uint64_t dir, const std::string& name, const std::string& target);
    std::string readLink(uint64_t id);
    // The normalised target when a link read from the cloud points inside the keep
    // folder of `home` (strictly below it, after applying "." and ".."), else none.
    static std::optional<std::string> keptTarget(const std::string& target, const std::filesystem::path& home);
    // The stored form of a link's target as the cloud keeps it.
    std::string storedTarget(uint64_t dir, const std::string& target);

    // ===== Listings ===========================================================
    // Takes one snapshot of the folder's children; served by index until closed.
    uint64_t openListing(uint64_t dir);
    // Entries [from, from + count) of a snapshot; EBADF for an unknown listing.
    std::vector<Node> listingEntries(uint64_t listing, size_t from, size_t count) const;
    void closeListing(uint64_t listing);

    // ===== Contents ===========================================================
    void open(uint64_t id);
    // The kernel flushes a handle: commits what was written through it (a new
    // file's first save in the background, see DriveVolume::closeSoon).
    void flush(uint64_t id);
    // One handle closed; the last one runs the volume's release.
    void release(uint64_t id);
    // Bytes from `offset`, looping over short answers until `out` is full or the end.
    // `stream` names the open handle, so sequential reads of one handle read ahead;
    // `reader` is the kernel's requesting thread (0 when not known), whose program
    // is recorded as the file's last reader.
    size_t read(uint64_t id, int64_t offset, std::span<char> out, uint64_t stream = 0, pid_t reader = 0);
    // read() when it can be answered at once: no cloud request, no wait on a store or
    // a stack being built. None (or an exception) means read() must answer instead.
    std::optional<size_t> readCached(uint64_t id, int64_t offset, std::span<char> out, uint64_t stream = 0,
                                     pid_t reader = 0);
    // A file opened for reading whose content the kernel keeps cached: its reads may
    // not reach the drive, so the opening is recorded as a read by `reader`. Never
    // waits and never fails (a cloud not built yet records nothing).
    void openedCached(uint64_t id, pid_t reader) noexcept;
    size_t write(uint64_t id, std::span<const char> data, int64_t offset);
    int openCount(uint64_t id) const;

    // ===== Extended attributes ================================================
    enum class XattrPolicy { any, create, replace };
    // ENODATA when there is none.
    std::string xattr(uint64_t id, const std::string& name);
    void setXattr(uint64_t id, const std::string& name, const std::string& value, XattrPolicy policy);
    void removeXattr(uint64_t id, const std::string& name);
    std::vector<std::string> xattrNames(uint64_t id);

    // ===== The whole volume ===================================================
    Clouds::Space statistics() { return clouds_.volumeSpace(); }
    // Flushes every cloud's uploads for at most `within`.
    void unmount(Duration within);
    // Makes every written scratch file durable.
    void synchronize();
    // Makes the written scratch files of the item's cloud durable (fsync); a new file not
    // written since then keeps its name through a crash (DriveVolume::syncFile).
    void syncItem(uint64_t id);

    // ===== The kernel's caches ==================================================
    // Where changes the kernel did not make are reported (none detaches and waits
    // for invalidations being sent). Checks run only while one is attached.
    void setKernelCache(std::shared_ptr<KernelCache> cache);
    // From now on every "com.tarveldrive.pulled" notice starts a check.
    void followPulls();
    // The kernel was handed the item in an entry (lookup, create, listing with
    // attributes): its name and, for a file, its version.
    void noteEntry(const Node& node);
    // The kernel was told these attributes.
    void noteAttributes(const ItemAttributes& attributes);
    // The kernel's caches checked now, on the calling thread.
    KernelCoherence::Outcome checkKernelCache() { return coherence_.checkNow(); }
    KernelCoherence& coherence() { return coherence_; }

    static constexpr size_t kXattrLimit = 65536;
    static constexpr size_t kNameLimit = 255;

private:
    void retire(uint64_t tag);
    // The open file lost its name (removed, or replaced by a rename).
    void noteRemovedWhileOpen(uint64_t id);
    bool removedWhileOpen(uint64_t id) const;
    KernelCoherence::Probe coherenceProbe();
    std::optional<Resolved> tryCloud(uint64_t id);
    // The cloud of an item whose kept attributes go to its drive; none for the root,
    // a cloud's top folder and items of no cloud (their attributes stay in memory).
    std::optional<Resolved> driveBacked(uint64_t id);
    // Runs a call that takes disk space; a full disk releases the stores' headroom.
    template <typename F>
    auto spending(F&& call) -> decltype(call()) {
        try {
            return call();
        } catch (const std::exception& e) {
            if (SpaceReserve::diskFull(e)) clouds_.reserve().release();
            throw;
        }
    }
    // Runs a call that needs only a little room in the store (a removal, a folder);
    // on a full disk whose headroom was still held, releases it and runs it once more.
    template <typename F>
    auto freeing(F&& call) -> decltype(call()) {
        try {
            return call();
        } catch (const std::exception& e) {
            if (!SpaceReserve::diskFull(e) || !clouds_.reserve().release()) throw;
        }
        return call();
    }

    Clouds& clouds_;
    LinkPlaces places_;
    SystemTime made_;
    int retireToken_ = 0;

    mutable std::mutex refsMutex_;
    std::unordered_map<uint64_t, uint64_t> refs_;
    mutable std::mutex openedMutex_;
    std::unordered_map<uint64_t, int> opened_;
    std::unordered_set<uint64_t> removedOpen_;  // a subset of opened_'s keys
    mutable std::mutex listingsMutex_;
    uint64_t nextListing_ = 0;
    std::unordered_map<uint64_t, Listing> listings_;
    mutable std::mutex xattrsMutex_;
    std::unordered_map<uint64_t, std::map<std::string, std::string>> xattrs_;
    mutable std::mutex keptMutex_;
    std::set<std::string> keptAsked_;

    // Last: stopped before the tables its probe reads go; the observation first.
    KernelCoherence coherence_;
    std::mutex pulledMutex_;
    std::unique_ptr<NoticeObservation> pulled_;
};

}  // namespace tarvel
