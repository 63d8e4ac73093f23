// The in-process model of one mounted cloud: one volume per cloud, built by the
// layer that builds the cloud's services. It answers every file-system question
// (attributes, listings, lookups) from the cloud's metadata store and the scratch
// copies of files being written, fetches folders from the cloud only when the change
// feed cannot vouch for the store, keeps node ids stable across listings, renames and
// restarts, makes shown names unique within a folder, persists and recovers scratch
// copies, and writes the status files the application shows.
//
// Node ids: 2 is the drive root; every other id is the item's stored item number
// (17 and up, below 2^46), so the file system can put the cloud's tag in the top 16
// bits. Keys name items: the cloud's drive id, or "new:" + UUID for an item that so
// far exists only on this computer.
//
// Thread-safety: an actor. One private mutex guards all state; every public
// operation takes it, and releases it around every wait (cloud calls, the upload
// engine, the sync signal, another task), re-reading state afterwards. Members that
// take a `Lock&` REQUIRE that lock to be held by the caller (get it with lock());
// those documented "may wait" release and retake it inside.
// Errors: POSIX errors as std::system_error (generic category, see PosixError.h),
// EngineError (notBootstrapped without an account row, locked without the master
// key, busy), and store and cloud errors unchanged.
// The volume starts background tasks of its own; destroying it asks them to stop,
// waits for them and flushes written scratch files to disk. No file-system call may
// be running when it is destroyed.
#pragma once

#include "ChunkedReads/RangeReader.h"
#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/PullOutcome.h"
#include "DriveVolume/HitRows.h"
#include "DriveVolume/ReadWaits.h"
#include "DriveVolume/ScratchMap.h"
#include "DriveVolume/VolumeEngine.h"
#include "DriveVolume/VolumeNode.h"
#include "DriveVolume/VolumeTasks.h"
#include "Encryption/DriveNameCipher.h"
#include "Encryption/SymmetricKey.h"
#include "Store/MetadataStore.h"
#include "Store/NameRule.h"

#include <climits>
#include <filesystem>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sys/types.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvel {

class DriveVolume {
public:
    using Node = VolumeNode;
    using Lock = std::unique_lock<std::mutex>;
    using MasterKey = std::function<std::optional<SymmetricKey>()>;

    // Which backend the cloud client is; some rules differ per kind.
    enum class DriveKind { googleDrive, dropbox, sftp };

    // Construction inputs, fixed for the life of the volume.
    struct Setup {
        std::shared_ptr<MetadataStore> store;
        std::shared_ptr<CloudDrive> drive;
        std::shared_ptr<RangeReader> reader;
        std::shared_ptr<VolumeEngine> uploads;
        std::filesystem::path scratchDir;
        MasterKey masterKey;
        Duration listingTimeout = std::chrono::seconds(15);  // 35 s for SFTP
        Duration closeRetry = std::chrono::seconds(30);
        std::optional<Pull> pull;  // none: the cloud has no change feed
        DriveKind kind = DriveKind::googleDrive;
        // Whether an SFTP server uses Windows paths (asked each time).
        std::function<bool()> windowsPaths;
        Clock* clock = &Clock::system();
        // Tells the file system that a background refresh changed a folder.
        // Default: posts "com.tarveldrive.pulled".
        std::function<void()> postPulled;
        // How often written scratch files are flushed to disk.
        Duration flushInterval = std::chrono::seconds(5);
        // How long background closes gather before they stage side by side, so the
        // closes of a burst share their folder flush and store commit; zero: each
        // stages as soon as a closer is free.
        Duration closeGather = Duration::zero();
        // Bytes this user may still write on the disk holding a folder (none:
        // unknown). Default: statvfs.
        std::function<std::optional<int64_t>(const std::filesystem::path&)> availableSpace;
    };

    // Local resolution of a name: a node, certainly absent, or undecided.
    struct LocalName {
        enum class Kind { entry, unsure, none };
        Kind kind = Kind::none;
        std::optional<Node> node;  // entry
        bool rowsMatched = false;  // unsure: visible store rows matched the name
    };

    enum class FeedWait { notYet, offline };
    struct FeedVerdict {
        bool serve = false;
        bool recent = false;
    };

    // One folder listing being paged from the cloud.
    struct PartialListing {
        std::optional<std::string> page;
        std::set<std::string> seen;
        std::map<std::string, Item> before;
        bool anchored = false;
        SystemTime started;
    };

    // One entry of a listing for the shown-name pass: key, cloud name, stored name.
    struct NameEntry {
        std::string key;
        std::string cloudName;
        std::optional<std::string> stored;
        // Item::fold of the cloud name when the caller has it (the store keeps it).
        std::optional<std::string> folded;
    };

    // Names the file system holds: (node, name, folder node).
    struct HeldName {
        uint64_t id = 0;
        std::string name;
        uint64_t dir = 0;
        friend bool operator==(const HeldName&, const HeldName&) = default;
    };
    struct HeldSize {
        uint64_t id = 0;
        int64_t size = 0;
    };
    struct HeldNames {
        uint64_t dir = 0;
        std::set<std::string> names;
    };

    static constexpr uint64_t rootID = 2;
    // Item numbers: from 17 (lower ones are never items: 2 is the root) below 2^46.
    static constexpr int64_t kFirstItemNumber = 17;
    static constexpr int64_t kItemNumberLimit = MetadataStore::kFileIdLimit;
    // The name of a stale-names row that asks for a refresh of a whole folder.
    static constexpr const char* refreshName = ".td-refresh";
    // Pending scratch files at which a flush runs at once.
    static constexpr size_t kFlushBatch = 20000;
    // Background closes that run at once: enough for the closes of a burst to share
    // their disk flushes (see Setup::closeGather).
    static constexpr int kClosers = 16;
    // Room a background close leaves on the disk beyond its staged copy; with less,
    // the close stages at once, so a writer is told of a full disk.
    static constexpr int64_t kCloseRoom = 64 * 1024 * 1024;

    // Builds a ready volume: makes the scratch folder, takes back the scratch copies
    // left by an earlier run, and starts their settling and recovery. Never fails.
    explicit DriveVolume(Setup setup);
    ~DriveVolume();
    DriveVolume(const DriveVolume&) = delete;
    DriveVolume& operator=(const DriveVolume&) = delete;

    Lock lock() { return Lock(mutex_); }
    const Setup& setup() const { return setup_; }
    // When two names of one folder are one name on this cloud: only Dropbox folds case.
    NameRule names() const;

    // ===== File-system entry points (each takes the lock) =======================

    // The node of an id; the root answers without the store.
    Node attributes(uint64_t id);
    // The folder's nodes: its visible store rows, then its new files. May fetch the
    // folder from the cloud first (at most the listing timeout).
    std::vector<Node> list(uint64_t folder);
    // The node a name leads to in a folder; ENOENT when none.
    Node lookup(const std::string& name, uint64_t folder);
    // Notes for the application's tour that the drive's top folder was listed.
    void noteTopListed();
    // Flushes every written scratch file and the scratch folder to disk.
    void syncToDisk();
    // The platform's fsync of one node: syncToDisk, and a new file's copy not written
    // since is marked as made durable, so a crash's recovery gives it back under its own
    // name (see Scratch::synced).
    void syncFile(uint64_t nodeId);
    // Name bookkeeping for the file system's caches.
    bool checkBinding(uint64_t id, const std::string& name, uint64_t dir);
    std::vector<HeldName> recordStaleNames(const std::vector<HeldName>& entries, uint64_t tag);
    std::set<uint64_t> renewChanged(const std::vector<HeldSize>& entries);
    std::vector<uint64_t> recordAppeared(const std::vector<HeldNames>& entries);
    // Settles every scratch copy whose upload has landed.
    void settleFinishedUploads();
    // A read that may wait on the cloud: registers it under its shown name and starts
    // a watcher that republishes "reads-waiting" every 5 s. endReadWait stops it.
    int beginReadWait(const std::string& cloudName, const std::string& key);
    void endReadWait(int token);

    // ===== File-system operations (each takes the lock) ============================
    // Node ids as handed out above; errors as in the header comment. Operations that
    // talk to the cloud or the upload engine may wait.

    // Copies the node's bytes from `offset` into `out`; fewer at the end of the
    // content, none at or beyond it. `stream` keeps one open handle's read-ahead.
    // `reader` is the thread that asked (0 when not known): its program is recorded
    // with the opened mark.
    size_t read(uint64_t id, int64_t offset, std::span<char> out, RangeReader::Stream stream = 0,
                pid_t reader = 0);
    // read() when it needs no cloud request and no wait (a scratch copy, or chunks
    // all in the cache); none when it would, or may fail: read() then answers.
    std::optional<size_t> readCached(uint64_t id, int64_t offset, std::span<char> out,
                                     RangeReader::Stream stream = 0, pid_t reader = 0);
    // The node was opened for reading with content the kernel already holds, so its
    // reads may never reach the volume: the opening counts as a read by `reader`.
    void openedCached(uint64_t id, pid_t reader);
    // Writes all of `data` at `at` into the node's scratch copy; returns its length.
    size_t write(uint64_t id, std::span<const char> data, int64_t at);
    void truncate(uint64_t id, int64_t to);
    // Commits the node's scratch copy (stages its upload).
    void close(uint64_t id);
    // close(), as a written file's close(2) asks it: the first save of a new file
    // (never staged, every write taken, room on the disk) is staged by a few kept
    // closers instead, so a program writing many files does not wait for each
    // file's disk flushes. The copy and its sidecar already survive the process
    // (a crash leaves a dirty new copy, which recovery stages under its own name).
    // Every other close is close() itself.
    void closeSoon(uint64_t id);
    // Waits at most `within` (real time) until no background close is queued or
    // running. Unmounting calls it before the uploads are flushed.
    void finishClosing(Duration within);
    // The platform let go of the node.
    void released(uint64_t id);
    // Starts one background pass writing the queued opened marks.
    void flushOpenedMarks();

    Node createFolder(const std::string& name, uint64_t in);
    // `mode`: the permission bits asked for at creation, kept with the first save of
    // the new copy (a later mode change would cost another synced save).
    Node createFile(const std::string& name, uint64_t in, std::optional<int64_t> mode = std::nullopt);
    Node createLink(const std::string& name, const std::string& to, uint64_t in);
    std::string readLink(uint64_t id);

    // `replacing`: the node the new name held; `replacingOpen`: whether the platform
    // still holds it open.
    void rename(uint64_t id, const std::string& to, uint64_t in, std::optional<uint64_t> replacing,
                bool replacingOpen);
    // ENAMETOOLONG when `name` in the folder `in` makes a path the cloud cannot take
    // (known from the store, without asking the cloud).
    void checkPathFits(uint64_t in, const std::string& name);
    // Records that the folder's entries changed now: its modification (and change)
    // time, in the store. Never throws: a time not recorded fails no change.
    void touchFolder(uint64_t id);
    // `named`/`in`: the name and folder the platform removes by; `open`: whether the
    // platform holds the node open.
    void remove(uint64_t id, const std::optional<std::string>& named, std::optional<uint64_t> in, bool open,
                bool holdForMove);

    void setMode(uint64_t id, int64_t mode);
    void setModified(uint64_t id, SystemTime modified);
    // Kept in the store (or on the copy being written) only: no cloud keeps it.
    void setAccessed(uint64_t id, SystemTime accessed);
    // `t` cut to what the cloud keeps of a time: milliseconds on Google Drive, whole
    // seconds elsewhere.
    SystemTime keptPrecision(SystemTime t) const;
    std::optional<std::string> quarantine(uint64_t id);
    // None removes the quarantine.
    void setQuarantine(uint64_t id, const std::optional<std::string>& value);
    // Extended attributes by their full Linux name ("user.x"); values are bytes.
    std::optional<std::string> xattr(uint64_t id, const std::string& name);
    std::vector<std::string> xattrNames(uint64_t id);
    // None removes the attribute.
    void setXattr(uint64_t id, const std::string& name, const std::optional<std::string>& value);
    // Whether the attribute name is one the drive keeps.
    static bool keeps(const std::string& name);
    bool alwaysOpens(uint64_t id);
    bool isWriting(uint64_t id);

    // True when the engine cancelled the upload, false when there was nothing to cancel.
    bool cancelUpload(const std::string& uploadId);
    std::optional<std::string> latestPendingUpload(const std::string& targetDriveId);

    // ===== Static helpers for the application ====================================

    // The shown names of the copies in a scratch folder with edits not uploaded yet.
    static std::vector<std::string> unsavedEdits(const std::filesystem::path& scratchDir);
    // The item at a path of shown names below the cloud's root, through the store
    // alone; none when a component matches no row, several rows, or a row still
    // waiting for its creation.
    static std::optional<Item> item(const std::vector<std::string>& path, const MetadataStore& store);

    // ===== Node identities (REQUIRE the lock) ======================================

    std::string rootKey(Lock&);
    Account account(Lock&);
    uint64_t id(Lock&, const std::string& key);
    uint64_t id(Lock&, const std::string& key, const std::string& root, const Item* item);
    uint64_t allocateID(Lock&, const std::string& key);
    // ENOENT for an id never handed out.
    std::string key(Lock&, uint64_t id);
    void rekey(Lock&, const std::string& oldKey, const std::string& newKey);
    Node node(Lock&, const std::string& key, const std::optional<std::string>& root);
    Node node(Lock&, const Item& item, const std::string& root);
    std::optional<std::string> shownLinkTarget(const Item& item) const;
    bool isDescendant(Lock&, const std::string& key, const std::string& ancestor);
    bool isTrashed(Lock&, const Item& item);
    void checkFolderLive(Lock&, const std::string& folderKey);

    // ===== Guards (REQUIRE the lock) ================================================

    // The cloud-side name of a shown name; EINVAL for names the drive kind cannot hold.
    std::string checkName(const std::string& shown, bool keepLookalike) const;
    // May wait: EBUSY when pending deletes of the name did not land within 30 s.
    void awaitDeletesLanded(Lock&, const std::string& folderKey, const std::string& cloudName);
    void checkWritable(Lock&);
    void checkCreatable(Lock&);
    bool needsEncryption(Lock&, const std::optional<std::string>& key);
    // A folder's modification time: in the store, and in the cloud where it keeps one.
    void keepFolderTime(Lock&, const std::string& key, SystemTime t);
    void sendFolderTime(const std::string& key, SystemTime t);  // without the lock
    void checkEncryptionTag(Lock&, const Item& item);
    // Whether the item was served encrypted and lost its tag (or was tampered with).
    bool encryptionTagLost(Lock&, const Item& item) const;
    // Whether a leftover scratch copy still waits to be recovered onto the item.
    bool recoveryTargets(Lock&, const std::string& key) const;
    void checkEncryptionTag(Lock&, const std::string& key);
    std::string cloudName(Lock&, const std::string& name, bool encrypted);

    // ===== Shown names (REQUIRE the lock) ============================================

    std::optional<std::string> handedOutName(Lock&, const Item& item, const std::string& folderKey) const;
    void assignShownNames(Lock&, const std::vector<NameEntry>& entries, const std::string& folderKey);
    void forgetShownName(Lock&, const std::string& key, const std::optional<std::string>& folderKey);
    // Whether a store row shows in listings of the folder.
    bool isVisible(const Item& item, bool inDriveRoot) const;

    // ===== Listings and lookups (REQUIRE the lock) ====================================

    std::vector<Node> localListing(Lock&, const std::string& folderKey, const std::string& root);
    // May wait (the sync signal, a fetch). Never fails.
    void ensureFresh(Lock&, const std::string& folderKey);
    FeedVerdict waitForFeed(Lock&, const std::string& folderKey);
    // Waits for the change feed behind the listings, once at a time and not again
    // within 10 s of an unsuccessful wait.
    void startFeedWait(Lock&);
    void runFeedWait(std::stop_token stop);
    LocalName resolveLocally(Lock&, const std::string& name, const std::string& folderKey, const std::string& root);
    // The new copies in the folder whose shown name has the name key `shownKey`.
    std::set<std::string> scratchMatches(Lock&, const std::string& shownKey, const std::string& folderKey);

    // ===== Fetching from the cloud (REQUIRE the lock) ===================================

    void startFetch(Lock&, const std::string& folderKey);
    // May wait for the fetch (at most the listing timeout). Never fails.
    void fetchListing(Lock&, const std::string& folderKey, std::optional<Account> account);
    bool applyPage(Lock&, const std::vector<DriveFile>& files, const std::string& folderKey,
                   const std::optional<std::string>& nextPage);
    void finishListing(Lock&, const std::string& folderKey, const PartialListing& listing);

    // ===== Scratch files (REQUIRE the lock) =============================================

    // Writes the copy's sidecar durably (fsync of the file, then of the folder).
    // `renameDurable` false: the new sidecar's bytes are synced but its rename is
    // not, so a crash leaves either it or the earlier, synced one. Only for saves a
    // crash may lose (the earlier sidecar leads recovery to the same end).
    void saveSidecar(Lock&, const Scratch& copy, bool renameDurable = true);
    // saveSidecar's atomic write, with the flush left to the next batch (see
    // noteUnsynced): a crash keeps the old or the new sidecar whole.
    void saveSidecarLater(Lock&, const Scratch& copy);
    // The first sidecar of a new copy (none exists yet): written in place and noted
    // for the next flush, as its data file is. A crash before it returns leaves no
    // data file beside it (that comes after).
    void createSidecar(Lock&, const Scratch& copy);
    // Notes a written scratch file for the next flush.
    void noteUnsynced(Lock&, const std::filesystem::path& file);
    // The sidecar of a copy whose content the upload engine now holds durably (its
    // staged copy and row are on disk): saved atomically, and neither it nor the data
    // file is flushed on the copy's behalf any more. A crash, even a power cut, then
    // finds the upload whatever this sidecar says: recovery adopts it or the upload
    // carries the same bytes.
    void saveSidecarStaged(Lock&, const Scratch& copy);
    struct Leftovers {
        std::vector<Scratch> dirty;
        std::vector<Scratch> live;
        // The landed version (id, content version) of each edit dropped as landed.
        std::vector<std::pair<std::string, std::string>> landed;
    };
    static Leftovers loadLeftovers(const std::filesystem::path& scratchDir, const MetadataStore& store);
    void startRecovery(Lock&);
    // May wait for the running recovery pass when a leftover targets the key.
    void awaitRecovery(Lock&, const std::string& key);
    // May wait (the trash probe, staging). True when the leftover was dealt with.
    bool recover(Lock&, const Scratch& leftover, std::stop_token stop);
    // May wait up to 10 s: whether the folder is gone in the cloud; none: no answer.
    std::optional<bool> probeTrash(Lock&, const std::string& folderId, std::stop_token stop);
    // The cloud properties of a copy's first upload.
    std::optional<std::map<std::string, std::string>> uploadProps(const Scratch& copy, bool encrypted) const;
    // May wait: cancels the unfinished uploads of the key's copy, the copy's latest
    // upload first, until none is left; the cloud id of one that already landed.
    std::optional<std::string> stopUploads(Lock&, const std::string& key);
    // Retires the copies of the keys whose uploads have landed.
    void settle(Lock&, const std::set<std::string>& keys);

    // ===== Operation helpers (REQUIRE the lock; "may wait" ones release it) ===========

    // Extended attributes: the quarantine attribute's Linux name, and the largest
    // value the file system hands over.
    static constexpr const char* quarantineKey = "user.com.apple.quarantine";
    static constexpr size_t xattrLimit = 65536;
    // The largest stored link target, in bytes.
    static constexpr size_t kLinkTargetLimit = PATH_MAX - 1;
    // Finished copies up to this size move into the chunk cache.
    static constexpr int64_t kRetireLimit = int64_t(64) << 20;

    // Names no program may create or rename to, in any folder: system junk and the
    // drive's own ".td-" marker prefix.
    static bool isRefusedName(const std::string& name);
    bool isReservedName(Lock&, const std::string& name, const std::string& folderKey);
    // EEXIST when local knowledge has the name in the folder.
    void ensureNameFree(Lock&, const std::string& name, const std::string& folderKey);
    // EEXIST when, on a cloud that folds case, another item of the folder has the name
    // under its rule (a rename onto a case variant of a sibling).
    void ensureNoOtherNamed(Lock&, uint64_t nodeId, const std::string& name, const std::string& folderKey);
    // May wait for another create of the same name; returns the claim key.
    // A name being made in a folder: the folder's key and the name's claim, released
    // when the making ends however it ends.
    struct Making {
        DriveVolume& volume;
        Lock& lock;
        std::string parent;
        std::string claimKey;
        ~Making() { volume.unclaim(lock, claimKey); }
    };
    // Checks that the name may be made in the folder and claims it (may wait).
    Making beginMaking(Lock&, const std::string& name, uint64_t in);
    // Checks a write or truncate of the node may go ahead; the node's key.
    std::string checkDataChange(Lock&, uint64_t nodeId);
    std::string claim(Lock&, const std::string& name, const std::string& folderKey);
    void unclaim(Lock&, const std::string& claimKey);
    // May wait (30 s at most): EBUSY while the key is still waiting for its creation.
    void awaitCreated(Lock&, const std::string& key);
    std::optional<Node> createFolderLocally(Lock&, const std::string& name, const std::string& parent, bool encrypt);
    // The node's scratch copy, made from the cloud item (downloaded when asked) when
    // there is none. May wait.
    Scratch ensureScratch(Lock&, uint64_t id, const std::string& key, bool download);
    // `madeData`: an empty data file made for it beforehand (see newDataFile), else
    // one is made here.
    void newScratch(Lock&, const std::string& key, const std::string& parent, const std::string& name,
                    const std::optional<std::string>& linkTarget, std::optional<int64_t> mode = std::nullopt,
                    const std::optional<std::filesystem::path>& madeData = std::nullopt);
    // An empty data file for a copy about to be made, without the lock: making a file
    // is the slow part of a create. None when it cannot be made here (newScratch then
    // makes it, or says why not).
    std::optional<std::filesystem::path> newDataFile();
    Scratch markDirty(Lock&, const Scratch& copy, const std::string& key);
    void restoreCancelledNew(Lock&, const std::string& key);
    bool placeFree(Lock&, const std::string& parent, const std::string& name);
    // May wait (the engine). `quick`: the sidecar saves of the commit are flushed
    // with the next batch instead of one by one (a background close, which no
    // writer waits on to be durable).
    void commit(Lock&, uint64_t id, bool quick = false);
    void scheduleCloseRetry(Lock&, uint64_t id);
    // Whether the node's close may be left to the closers (see closeSoon).
    bool closesLater(Lock&, uint64_t id);
    void applyScratchMeta(Lock&, const Scratch& copy, const std::string& key);
    // Sets a metadata change of a copy in the scratch map, saving its sidecar unless
    // the copy is still being written (its close saves it).
    void keepMeta(Lock&, const Scratch& copy, const std::string& key);
    void pushMode(Lock&, const std::string& key, int64_t mode);
    void pushQuarantine(Lock&, const std::string& key, const std::string& value);
    // The quarantine value made for a foreign item that has none.
    std::string quarantineValue(const Item& item) const;
    void moveRemote(Lock&, uint64_t id, const std::string& name, const std::string& cloudName,
                    const std::string& folderKey);
    void moveCloudItem(Lock&, const std::string& key, const std::string& name, const std::string& cloudName,
                       const std::string& folderKey);
    void replaceTarget(Lock&, uint64_t id, const std::string& sourceKey, const Item& target);
    void restoreReplaced(Lock&, uint64_t id, const std::string& key, bool sameKey, bool wasOpen);
    std::string rekeyScratch(Lock&, const std::string& oldKey, const std::string& newKey);
    void retireScratch(Lock&, const Scratch& copy, const std::optional<Upload>& row);
    void dropScratch(Lock&, const std::string& key);
    bool reviveUnlinked(Lock&, const std::string& key);
    bool realLinkAllowed(Lock&, const std::string& target, const std::string& folderKey, bool encrypted);
    int depthBelowRoot(Lock&, const Item& item);
    bool linkWalkFails(Lock&, const std::string& target, const std::optional<std::string>& folderKey);

    // ===== State, for the volume's operations and tests (REQUIRE the lock) ==========

    const ScratchMap& scratch(Lock&) const { return scratch_; }
    ScratchMap& scratch(Lock&) { return scratch_; }
    const std::vector<Scratch>& leftovers(Lock&) const { return leftovers_; }
    bool recoveryRunning(Lock&) const { return recoveryRunning_; }
    std::set<std::string>& fetched(Lock&) { return fetched_; }
    const std::map<std::string, PartialListing>& partial(Lock&) const { return partial_; }
    std::set<std::string>& removedDuringFetch(Lock&) { return removedDuringFetch_; }
    std::set<std::string>& removing(Lock&) { return removing_; }
    const std::set<uint64_t>& renewing(Lock&) const { return renewing_; }
    const std::set<std::string>& servedEncrypted(Lock&) const { return servedEncrypted_; }
    const std::set<std::filesystem::path>& unsynced(Lock&) const { return unsynced_; }
    const std::map<std::string, std::string>& display(Lock&) const { return display_; }
    const std::map<std::string, std::map<std::string, std::string>>& shownIndex(Lock&) const { return shownIndex_; }
    bool feedFresh(Lock&) const { return feedFresh_; }
    bool markingOpened(Lock&) const { return markingOpened_; }
    int claimWaiters(Lock&) const { return claimWaiters_; }
    const std::set<uint64_t>& tornWrites(Lock&) const { return tornWrites_; }
    const std::set<uint64_t>& closeRetryPending(Lock&) const { return closeRetryPending_; }
    const std::deque<uint64_t>& closeQueue(Lock&) const { return closeQueue_; }
    const std::set<std::string>& unlinkedOpen(Lock&) const { return unlinkedOpen_; }
    const std::set<std::string>& cancellingKeys(Lock&) const { return cancellingKeys_; }
    bool cancelledNew(Lock&, const std::string& key) const { return cancelledNew_.count(key) != 0; }
    int relisting(Lock&) const { return relisting_; }
    bool fetchingFolder(Lock&, const std::string& folderKey) const { return fetching_.count(folderKey) != 0; }
    ReadWaits& waits(Lock&) { return waits_; }
    VolumeTasks& tasks() { return tasks_; }

private:
    struct HandedOut {
        std::string cloudName;
        std::string dir;
        std::set<std::string> names;
    };
    struct FeedState {
        FeedWait kind = FeedWait::notYet;
        SystemTime until = SystemTime::min();
    };

    MetadataStore& store() const { return *setup_.store; }
    Clock& clock() const { return *setup_.clock; }
    std::optional<SymmetricKey> masterKey() const;
    // The row a cloud file becomes. The keyring is asked for the key only for an
    // encrypted file, and once per `cipher` (a lookup is a round trip to the secret
    // service, and the callers hold the volume's lock).
    Item itemOf(const DriveFile& file, std::optional<DriveNameCipher>& cipher) const;
    Item itemOf(const DriveFile& file) const;
    // The node of a copy.
    Node scratchNode(Lock&, const std::string& key, const Scratch& copy, const std::optional<std::string>& root);
    bool isDriveRoot(Lock&, const std::string& folderKey);
    bool matchesLocalName(Lock&, const std::string& cloudId, const std::string& name, const std::string& folder,
                          const std::string& root, uint64_t id);
    bool binding(Lock&, uint64_t id, const std::string& name, uint64_t dir);
    bool resolvesTo(Lock&, const std::string& name, const std::string& folder, const std::string& root, uint64_t id);
    void runFetch(const std::string& folderKey, std::stop_token stop);
    void runPages(const std::string& folderKey, std::stop_token stop);
    void runRelist(std::stop_token stop);
    void runRecovery(std::stop_token stop);
    void runFlusher(std::stop_token stop);
    void retryClose(uint64_t id);
    void runCloser(std::stop_token stop);
    // close(), `quick` as commit's.
    void closeCopy(uint64_t id, bool quick);
    void markOpened(Lock&, const std::string& key, pid_t reader);
    std::optional<std::string> readerName(Lock&, pid_t reader, Duration now);
    // The key's row for a read from the chunk cache: a recently read one while still
    // current (see HitRows), else the store's.
    std::shared_ptr<const Item> hitRow(Lock&, const std::string& key);
    void passOpenedMarks(Lock&);
    // One attempt of a cloud read of the item's [offset, end) into `out`.
    size_t readCloud(Lock&, const std::string& key, int64_t offset, std::span<char> out, RangeReader::Stream stream);
    void restoreAfterFailedDelete(Lock&, const std::set<std::string>& removed);
    void removeCopyFiles(Lock&, const std::string& key);
    void recordRows(Lock&, const std::vector<StaleName>& rows, bool& ok);

    Setup setup_;
    SystemTime mountedAt_;

    mutable std::mutex mutex_;

    // Node identities.
    std::unordered_map<std::string, uint64_t> ids_;
    std::unordered_map<uint64_t, std::string> keys_;
    std::optional<std::string> cachedRoot_;
    int64_t spareFirst_ = 0;
    int64_t spareEnd_ = 0;

    // Scratch copies.
    ScratchMap scratch_;
    std::vector<Scratch> leftovers_;
    bool recoveryRunning_ = false;
    std::shared_future<void> recoveryDone_;
    std::map<std::filesystem::path, Duration> goneUnknownAt_;
    std::set<std::filesystem::path> unsynced_;
    bool flusherRunning_ = false;
    std::set<std::string> cancellingKeys_;
    std::set<std::string> savingKeys_;
    std::set<std::string> unlinkedOpen_;
    std::set<std::string> removing_;

    // Shown names.
    std::map<std::string, std::string> display_;
    std::map<std::string, HandedOut> handedOut_;
    std::map<std::string, std::map<std::string, std::string>> shownIndex_;

    // Listings.
    std::set<std::string> fetched_;
    std::map<std::string, std::shared_future<void>> fetching_;
    std::map<std::string, PartialListing> partial_;
    std::set<std::string> removedDuringFetch_;
    std::set<std::string> relistQueue_;
    std::optional<Duration> emptyCheckedAt_;
    int relisting_ = 0;
    std::set<uint64_t> renewing_;

    // Change-feed gate.
    bool feedFresh_ = false;
    FeedState feedState_;
    bool feedWaiting_ = false;  // a task waits for the feed

    // Encryption and reads.
    std::set<std::string> servedEncrypted_;
    ReadWaits waits_;
    bool readWatcher_ = false;  // the task republishing read waits every 5 s runs

    // Reads: when each key was last queued as opened (uptime) and by whom, and the
    // queue with each key's reader.
    struct OpenedBy {
        Duration at{};
        pid_t thread = 0;
        std::optional<std::string> name;
    };
    std::map<std::string, OpenedBy> openedMarked_;
    // Readers' names by thread, each good for a second: a program reading many files,
    // or one file from several threads, is looked up once. Kept small (pruned).
    std::map<pid_t, OpenedBy> readers_;
    std::map<std::string, std::optional<std::string>> openedQueue_;
    bool markingOpened_ = false;
    HitRows hitRows_;

    // Creates under way, by claim key; waiters wake on claimsChanged_.
    std::set<std::string> making_;
    std::condition_variable claimsChanged_;
    int claimWaiters_ = 0;

    // Writes and commits.
    std::set<uint64_t> tornWrites_;
    // Per node with an fsync under way: the fsyncs waiting, and the changes of its bytes
    // since the first of them began.
    struct SyncWatch {
        int waiting = 0;
        uint64_t changes = 0;
    };
    std::map<uint64_t, SyncWatch> syncWatches_;
    std::set<uint64_t> closeRetryPending_;
    std::set<uint64_t> closeRetryStale_;
    // Closes left to the closers, in order; a node is queued once.
    std::deque<uint64_t> closeQueue_;
    std::set<uint64_t> closeQueued_;
    int closers_ = 0;
    std::condition_variable closersDone_;
    // When the gathering closes start together (uptime); none while no batch gathers.
    std::optional<Duration> closeBatchAt_;
    struct Place {
        std::string parent;
        std::string name;
    };
    std::map<std::string, Place> cancelledNew_;
    std::map<uint64_t, bool> replacing_;

    // Declared last: stopped (and joined) before the state above goes.
    VolumeTasks tasks_;
};

}  // namespace tarvel
