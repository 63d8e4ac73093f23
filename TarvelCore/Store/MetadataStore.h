// One cloud's metadata database as the rest of the system sees it.
//
// Opening makes sure the file exists (0600, in a 0700 folder), configures the pool
// (write-ahead log, busy timeout 5 s, synchronous FULL, foreign keys on), brings the
// schema up to date (up to one attempt per registered migration, so a process that
// loses a race with another migrating the same file tries again), and retires the
// stored state of the former whole-drive mode. After a successful open the file is
// fully migrated. The application and the file system open the same file at once
// through separate pools.
// Every operation is one snapshot read or one write transaction of the pool; it
// throws the database's errors unchanged and never retries. Operations meant to run
// inside another's transaction take the open transaction as a parameter (a ReadTx
// for reads, which a WriteTx also is), so they cannot open their own. Lists of ids go
// at most 500 to a statement and change sets at most 1000 rows to a transaction.
// "Now" comes from the clock given at opening.
// The operations are grouped by topic below, each group in its own source file
// (ItemQueries, AccountUpdates, ItemMerge, ChangeBatches, UploadQueries, SideTables,
// PendingCreates, PendingDeletes, PendingMeta, DeletePlan, MergeHooks).
// Thread-safe: share one store per cloud and process.
#pragma once

#include "Platform/Clock.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/Database/Migrator.h"
#include "Store/Account.h"
#include "Store/DeletePlan.h"
#include "Store/Item.h"
#include "Store/NameRule.h"
#include "Store/PendingRows.h"
#include "Store/RecentFolder.h"
#include "Store/StaleName.h"
#include "Store/StoreStatus.h"
#include "Store/StoreObservation.h"
#include "Store/Upload.h"

#include <atomic>
#include <filesystem>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

struct DriveFile;
class NameCipher;

// The fields a state change of an uploads row may carry; each move reads only those
// that belong to its new state.
struct UploadTransition {
    std::optional<std::string> sessionURL;
    std::optional<std::string> error;
    std::optional<SystemTime> retryAt;
    std::optional<PauseReason> pausedReason;
    std::optional<int64_t> offset;
};

// How an upload landed: its finished row, and the older edits of the same target
// that became moot.
struct UploadCompletion {
    Upload upload;
    std::vector<Upload> dropped;
};

class MetadataStore {
public:
    // Opens the store at `url` (normally Paths::dbURL). Throws db::DatabaseError or
    // std::filesystem::filesystem_error; there is no store after a throw. `clock`
    // gives "now" to every operation that stamps a time; it must outlive the store.
    explicit MetadataStore(const std::filesystem::path& url, Clock& clock = Clock::system());
    // As above with another migration source (tests).
    MetadataStore(const std::filesystem::path& url, const std::function<db::Migrator()>& makeMigrator,
                  Clock& clock = Clock::system());
    ~MetadataStore();

    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    db::DatabasePool& pool() const { return *pool_; }
    // The faults SQLite's quick check finds in the store file `url`, in its own words
    // (at most a few, one per line); none when the file is sound. Opens the file
    // read-only, so a damaged store is never written. Reads every page: never on a
    // path a user waits on. Throws db::DatabaseError when the file cannot be read.
    static std::optional<std::string> quickCheck(const std::filesystem::path& url);
    // A store opened only after its file passed the quick check (opening migrates, and
    // a damaged file must never be written to), or why it was refused: `refused` as the
    // cloud's status file tells it, and `damaged` when the fault is the file's own (no
    // use checking it again until the file changes) rather than, say, a lock held
    // elsewhere. A missing file is made, as the constructor makes it. Never throws.
    struct Checked {
        std::shared_ptr<MetadataStore> store;
        std::optional<StoreStatus> refused;
        bool damaged = false;
    };
    static Checked openChecked(const std::filesystem::path& url, Clock& clock = Clock::system());
    Clock& clock() const { return clock_; }

    // The registered migrations, in order of application.
    static db::Migrator migrator();

    // The start-up check's two steps.
    struct WholeDriveState {
        bool wide = false;    // an account row carries a whole-drive root
        bool cursor = false;  // the change-feed token is a whole-drive cursor
    };
    static WholeDriveState wholeDriveState(db::ReadTx& tx);
    static void retireWholeDrive(db::WriteTx& tx, bool wide);

    // ---- Account row ------------------------------------------------------------

    // The account row, or none when the table is empty.
    std::optional<Account> account() const;
    static std::optional<Account> account(db::ReadTx& tx);
    // None deletes the row; a value updates the row with its id, or inserts it.
    void setAccount(const std::optional<Account>& account);
    // The same inside the caller's write transaction, for a value.
    static void setAccount(db::WriteTx& tx, const Account& account);
    // Sets the row's encryption flags and, when `metaId` is given, its key file, in
    // one UPDATE that leaves every other field as it is (a change-feed token the other
    // process writes meanwhile stays). False when there is no row.
    bool setAccountEncryption(bool enabled, bool chosen, const std::optional<std::string>& metaId = std::nullopt);
    // Stores the change-feed token only while the row still holds `expected` (none: no
    // token) and, when `root` is given, still has that root: one UPDATE, so whatever
    // else the other process wrote to the row meanwhile (encryption set-up, unlock,
    // re-key) stays. False when nothing matched.
    bool swapChangesPageToken(const std::optional<std::string>& expected, const std::string& token,
                              const std::optional<std::string>& root = std::nullopt);

    // ---- Reading items -----------------------------------------------------------

    std::optional<Item> item(const std::string& driveId) const;
    static std::optional<Item> item(db::ReadTx& tx, const std::string& driveId);
    // The folder's items in code-point order of their names.
    std::vector<Item> children(const std::string& folderId) const;
    // The folder's items whose folded name is `folded` (already made by Item::fold).
    std::vector<Item> children(const std::string& folderId, const std::string& folded) const;
    // The folder's items whose name is `name` under `rule`.
    std::vector<Item> children(const std::string& folderId, const std::string& name, const NameRule& rule) const;
    // What recognising a folder's children takes, without reading whole rows: each
    // item's id, stored name (Item::storedName) and version, in no set order.
    struct ChildKey {
        std::string driveId;
        std::string storedName;
        std::optional<int64_t> version;
    };
    std::vector<ChildKey> childKeys(const std::string& folderId) const;
    bool hasChildren(const std::string& folderId) const;
    // Those of `ids` that have an items row.
    std::set<std::string> existingIDs(const std::vector<std::string>& ids) const;
    // Every item below the folder, at any depth; the folder itself excluded.
    std::vector<std::string> descendants(const std::string& folderId) const;
    // The id at a slash path below the drive's root ("" and "/" are the root; a first
    // ".td-trash" is the trash folder); none when a part does not resolve or there is
    // no account. Each level is its own read.
    std::optional<std::string> driveID(std::string_view path) const;
    // Targets of this system's links into the kept-local folder, not trashed.
    std::vector<std::string> keptLinkTargets() const;
    bool hasLink(const std::string& target) const;

    // ---- Names and links ---------------------------------------------------------

    // A name for a copy in the folder that no item there uses: "name (suffix).ext",
    // then "name (suffix 2).ext", ..., each within 255 UTF-8 bytes.
    std::string freeName(const std::string& name, const std::string& suffix, const std::string& folderId) const;
    // Sets (or with none clears) the shown name of each id; an empty list writes nothing.
    void setShownAs(const std::vector<std::pair<std::string, std::optional<std::string>>>& names);
    // Sets the stored target of a link; other items are left alone.
    void setLinkTarget(const std::string& driveId, const std::string& target);

    // ---- Opened files ------------------------------------------------------------

    // One file read through the drive, and the reading program's name when known.
    struct OpenedMark {
        std::string driveId;
        std::optional<std::string> by;
    };
    // Sets `lastOpenedAt` to `at`; the reader is not known here, so `lastOpenedBy`
    // is cleared.
    void markOpened(const std::string& driveId, SystemTime at);
    void markOpenedAll(const std::vector<std::string>& ids, SystemTime at);
    // Sets `lastOpenedAt` to `at` and `lastOpenedBy` to each mark's reader, in one
    // write; ids without a row change nothing.
    void markOpenedAll(const std::vector<OpenedMark>& marks, SystemTime at);

    // ---- Tree changes ------------------------------------------------------------

    // Deletes the item and everything below it.
    void remove(const std::string& driveId);
    // Re-marks the trash time of everything below the folder: with a date, items
    // without one get it; without, marks are cleared except on pending deletes.
    void markTrashedBelow(db::WriteTx& tx, const std::string& folderId, std::optional<SystemTime> at);

    // ---- Item merge: listings, change batches, local changes -----------------------

    // Writes items without losing what only this machine knows (pins, open times,
    // item numbers, shown names, modes, quarantine, link targets, local times,
    // encryption, pending deletes and metadata). `ours`: the items describe a change
    // made here, which switches off the rules that guard stored state from the cloud.
    void upsert(std::vector<Item> items, bool ours);
    void upsert(db::WriteTx& tx, std::vector<Item> items, bool ours);
    // A moved item's row from the move's answer, in one write transaction with
    // a read of the stored row: content that landed after `before` was read (size,
    // checksum, version, time) stays, as the answer may be older than the landing.
    void upsertMoved(Item row, const Item& before);
    // A listing page: aliases resolved, merged, and pending deletes of changed items
    // (and of their folders up to 64 levels) marked for verification.
    void upsertRemote(std::vector<Item> items);
    void upsertRemote(db::WriteTx& tx, std::vector<Item> items);
    // The change feed, in transactions of at most 1000 items or ids, then a trim of
    // the local-change rows. Returns the ids left alone because they changed here
    // since `since`. A removed folder that holds work existing only here (pending
    // creates, unfinished uploads) keeps that work and the folders leading to it,
    // and a refused change records it for the user.
    std::set<std::string> applyChanges(const std::vector<Item>& updated, const std::vector<std::string>& deleted,
                                       SystemTime since);
    void markLocalChange(const std::vector<std::string>& ids);
    void markLocalChange(db::WriteTx& tx, const std::vector<std::string>& ids);
    // Ids changed here from `since` up to 300 s ahead of now.
    std::set<std::string> changedLocally(SystemTime since) const;
    std::set<std::string> changedLocally(db::ReadTx& tx, SystemTime since) const;
    void markListed(const std::string& folderId);
    std::optional<SystemTime> listedAt(const std::string& folderId) const;
    void clearListed();
    // Forgets the listing times of the folders and everything below them.
    void forgetListed(const std::vector<std::string>& trees);
    // Decrypts names stored while the name key was unknown, and merges them.
    // REQUIRES: nameKey.hasNameKey().
    void decryptScrambledNames(const NameCipher& nameKey);

    // ---- Uploads -----------------------------------------------------------------

    // Inserts a new row; an existing id throws the database's constraint error.
    void enqueue(const Upload& upload);
    // Inserts the rows in one synced transaction. A row the database refuses (an
    // existing id) is left out alone: one entry per row, null or that row's error.
    // Throws when the transaction itself fails (then no row is in).
    std::vector<std::exception_ptr> enqueueAll(const std::vector<Upload>& uploads);
    // Inserts the row `build` makes from the current row `older` (none when missing),
    // in one write transaction with that read: a completion recorded meanwhile is
    // either seen by `build` or rebases the inserted row, never lost between the two.
    // Returns the inserted row.
    Upload enqueueAfter(const std::string& older, const std::function<Upload(const std::optional<Upload>&)>& build);
    // Writes the row whole (inserting it when missing); a stored cancel request stays.
    void saveUpload(Upload upload);
    std::optional<Upload> upload(const std::string& id) const;
    // Unfinished rows in table order.
    std::vector<Upload> pendingUploads() const;
    void removeUpload(const std::string& id);
    void updateProgress(const std::string& id, int64_t offset, const std::optional<std::string>& sessionURL);
    // Moves the row to `to`, setting the fields that belong to the new state. Throws
    // StoreError notFound or invalidTransition (and changes nothing).
    void transition(const std::string& id, UploadState to, const UploadTransition& with = {});
    // At most `limit` queued rows that may start at `now`, oldest first: not cancelled,
    // an edit of an existing file or staged at least `quiet` seconds ago, and not
    // into a folder that still waits for its creation. Failed rows whose retry time
    // has come are requeued first.
    // `quietUpTo`: only new files of at most that many bytes wait for `quiet` (a
    // bigger one goes as soon as it is staged); none: every new file waits.
    std::vector<Upload> nextRunnable(int limit, double quiet, SystemTime now,
                                     std::optional<int64_t> quietUpTo = std::nullopt);
    // Requeues uploading rows without a session; returns the rows still uploading or
    // committing, oldest first.
    std::vector<Upload> resetInterruptedOnLaunch();
    void resetAttempts(const std::string& id);
    // Finishes the unfinished edits of `target` older than `olderThan` (except those
    // committing or in `keep`); returns them as they were.
    std::vector<Upload> supersede(const std::string& target, const std::string& olderThan,
                                  const std::set<std::string>& keep);
    // The upload landed as `file`: writes `item`, finishes the row, finishes older
    // edits of the target and rebases newer ones. None when the row is missing or
    // already finished.
    std::optional<UploadCompletion> recordCompletion(const std::string& id, const DriveFile& file, const Item& item);
    // Settles a finished row whose session outcome was unknown; false when the row
    // is missing, has no session or already has a result.
    bool resolveSession(const std::string& id, const std::optional<DriveFile>& landed, const std::optional<Item>& item);
    // Finished rows with a session and no result, in table order, narrowed to a
    // target, or else to a new file's folder and name when both are given.
    std::vector<Upload> openSessions(const std::optional<std::string>& target, const std::optional<std::string>& parent,
                                     const std::optional<std::string>& name) const;
    // Every upload session URL the rows hold, in any state.
    std::vector<std::string> sessionURLs() const;
    // The temporary files a backend made on its server for uploads (its own record,
    // so that a crash's leftovers can be told from files it did not make): noted
    // before the file is made, forgotten once it is moved into place or removed.
    // Neither waits for the disk (see there).
    void noteServerPart(const std::string& path);
    void forgetServerPart(const std::string& path);
    std::vector<std::string> serverParts() const;
    // Whether another row's upload landed as `cloudId`.
    bool claimed(const std::string& cloudId, const std::string& except) const;
    bool detachUpload(const std::string& id, const std::string& name);
    bool moveUpload(const std::string& id, const std::string& parentId, const std::string& name);
    void setRenamedLate(const std::string& id);
    bool clearRenamedLate(const std::string& id, const std::string& ifNamed, const std::string& parentId);
    std::vector<Upload> lateRenames() const;
    void abandonUpload(const std::string& id);
    // Marks the unfinished rows among `ids`; returns the ids marked.
    std::set<std::string> requestCancelAll(const std::vector<std::string>& ids);
    bool requestCancel(const std::string& id);
    std::vector<Upload> cancelRequestedUploads() const;
    // Deletes finished rows staged before `before`, except open sessions.
    void purgeFinishedUploads(SystemTime before);
    // Every paused row, in table order, in one read.
    std::vector<Upload> pausedUploads() const;
    // The ids of the rows that still own staged files: unfinished rows and finished
    // rows whose session outcome is not known yet.
    std::set<std::string> uploadsOwningStagedFiles() const;
    // Every unfinished row, oldest first, at the start and after each change, and
    // again on the handle's restart() (see StoreObservation). `onError` may be empty.
    std::unique_ptr<StoreObservation> observeInFlight(std::function<void(std::vector<Upload>)> onValue,
                                                      std::function<void(std::exception_ptr)> onError = {});
    // Re-reads every live observation of this store: call it when another process
    // signals that it changed the store.
    void refreshObservations();
    // How many writes this store has committed so far. A value that is the same
    // before a read and later means no write of this process came in between;
    // other processes' writes are not counted.
    uint64_t commits() const { return commits_->load(std::memory_order_acquire); }

    // ---- Item side tables: extended attributes, stale names, recent folders, numbers

    std::optional<std::string> xattr(const std::string& driveId, const std::string& name) const;
    std::vector<std::string> xattrNames(const std::string& driveId) const;
    // Sets the attribute's bytes, or with none removes it.
    void setXattr(const std::string& driveId, const std::string& name, const std::optional<std::string>& value);
    void replaceXattrs(const std::string& driveId, const std::map<std::string, std::string>& values);

    // Records names; a recorded (dir, name) keeps its row. An empty list writes nothing.
    void addStaleNames(const std::vector<StaleName>& names);
    // Expires names found over 600 s ago and never released, or released over 60 s
    // ago, then lists the rest.
    std::vector<StaleName> staleNames();
    // Claims the release of a name; of two racing callers exactly one gets true.
    bool startReleasing(const StaleName& name);
    void finishReleasing(const StaleName& name);
    // Removes a name whose release has not started.
    void dropStaleName(const StaleName& name);
    // Whether a name that is `name` under `rule` is being released, in `dir` or anywhere.
    bool isReleasing(const std::string& name, const std::optional<std::string>& dir, const NameRule& rule) const;

    void touchRecentFolder(const std::string& id, const std::string& name, SystemTime at);
    std::vector<RecentFolder> recentFolders(int limit) const;

    // Item numbers are below 2^46; running out throws db::DatabaseError SQLITE_ERROR
    // "no item number left" and rolls the transaction back.
    static constexpr int64_t kFileIdLimit = int64_t(1) << 46;
    int64_t nextFileId(db::WriteTx& tx);
    int64_t newFileId(const std::string& driveId);
    void setFileId(const std::string& driveId, int64_t fileId);
    // A block of 64 numbers [first, end) for nodes without a cloud item yet.
    std::pair<int64_t, int64_t> reserveFileIds();

    // ---- Local-first creates and the id pool --------------------------------------

    // Stores the item (ours) and queues its creation with 0 attempts.
    void queueCreate(const Item& item);
    bool isPendingCreate(const std::string& driveId) const;
    static bool isPendingCreate(db::ReadTx& tx, const std::string& driveId);
    // Up to 100 due creates whose folder does not itself wait, oldest first.
    std::vector<std::string> nextCreates() const;
    // The item and its ancestors (up to 64) that wait for creation, outermost first.
    std::vector<std::string> pendingCreateChain(db::ReadTx& tx, const std::string& driveId) const;
    // Whether the creation may start now: it waits, was never tried (or `retry`), and
    // no alias records a real id for it.
    bool mayCreate(db::ReadTx& tx, const std::string& driveId, bool retry) const;
    std::optional<int64_t> createAttempts(db::ReadTx& tx, const std::string& driveId) const;
    void bumpCreateAttempts(db::WriteTx& tx, const std::string& driveId);
    void setCreateRetry(db::WriteTx& tx, const std::string& driveId, SystemTime at);
    void clearCreateRetries(db::WriteTx& tx);
    // The creation landed as `created` (written as a listing, unless the item was
    // deleted here meanwhile).
    void landCreate(const std::string& driveId, const Item& created);
    // Gives the creation up: logs it under the item's own kind ("folder", "file" or
    // "link") when a reason is given, and removes the item's subtree.
    void dropRefusedCreate(const std::string& driveId, const std::optional<std::string>& reason);
    // Renames or moves an item whose creation has not landed; false otherwise.
    bool renamePendingCreate(const std::string& driveId, const std::string& name,
                             const std::optional<std::string>& encName, const std::string& parentId);
    // The oldest pool id fresher than 7 days, handed out once.
    std::optional<std::string> takeId();
    int64_t countPoolIds() const;
    void addPoolIds(db::WriteTx& tx, const std::vector<std::string>& ids, double at);

    // ---- Local-first deletes -------------------------------------------------------

    // Marks the item trashed and queues its delete (replacing an earlier one); returns
    // its ancestor chain (parent first, at most 64), or none without an items row.
    std::optional<std::vector<std::string>> queueDelete(const std::string& driveId, bool verify);
    // Queues the delete of a cloud file, leaving an existing delete and trash mark.
    std::optional<std::vector<std::string>> queueDeletes(const Item& item);
    // Takes back a delete that has not landed.
    void unqueueDelete(const std::string& driveId);
    // Sets verify on the pending deletes of the item and its ancestors (64 levels).
    void markVerify(const std::string& driveId);
    // The cloud refused the delete: restores the item, writes the cloud's file when
    // given, marks verify and logs the refusal.
    void refuseDelete(const std::string& driveId, const std::optional<Item>& item, const std::string& kind,
                      const std::string& reason);
    // The delete landed: drops the subtree's pending rows and removes the subtree
    // (returning its ids, the given one always among them, row or not), or writes the
    // cloud's answer (returning nothing).
    std::vector<std::string> forgetTree(const std::string& driveId, const std::optional<Item>& item);
    // Makes retries due now: of the given ids, or with none of every row.
    void clearDeleteRetries(const std::optional<std::vector<std::string>>& ids);
    std::optional<PendingDelete> pendingDelete(db::ReadTx& tx, const std::string& driveId) const;
    void restoreDelete(db::WriteTx& tx, const std::string& driveId);
    void bumpDeleteAttempts(db::WriteTx& tx, const std::string& driveId);
    void setDeleteRetry(db::WriteTx& tx, const std::string& driveId, SystemTime at);
    void dropPendingDelete(db::WriteTx& tx, const std::string& driveId);
    void rebaseDelete(db::WriteTx& tx, const std::string& driveId, std::optional<int64_t> version,
                      const std::optional<std::string>& md5);

    // ---- Trash marks ---------------------------------------------------------------

    // Removes the subtrees of items directly in the trash folder trashed before
    // `before`; returns how many such items it found.
    int64_t purgeTrashed(SystemTime before);
    // Whether the item or an ancestor (64 levels) is trashed or directly in the trash.
    bool inDeletedTree(const std::string& driveId) const;
    bool inDeletedTree(db::ReadTx& tx, const std::string& driveId) const;
    void repairTrashMarks(db::WriteTx& tx);
    // Whether the item lies inside a folder that sits in the trash folder.
    bool inTrashFolder(db::ReadTx& tx, const std::string& driveId) const;
    int64_t setLocalModified(db::WriteTx& tx, const std::string& driveId, SystemTime at);
    // The access time set through the file system; the number of rows changed.
    int64_t setAccessed(db::WriteTx& tx, const std::string& driveId, SystemTime at);

    // ---- Local-first metadata changes ----------------------------------------------

    // Applies a mode, quarantine or time change to the item at once and, with `push`,
    // records it for the metadata queue (raising its change counter).
    // `holdFolderTimes`: a folder's time alone (no mode or quarantine with it) is held
    // that long before its push is due, and a push already held is not moved: a burst
    // of new entries in one folder makes one cloud request, not one per entry. Such a
    // write is not synced (a crash may take the time back with the entry that made
    // it). Answers whether the change was held.
    bool queueMeta(const std::string& driveId, std::optional<int64_t> mode, const std::optional<std::string>& quarantine,
                   std::optional<SystemTime> modified, bool push,
                   std::optional<Duration> holdFolderTimes = std::nullopt);
    // A push of change counter `gen` succeeded; `item` is the cloud's file after it.
    void finishMeta(const std::string& driveId, int64_t gen, const std::optional<Item>& item);
    // The cloud refused the change: drops it and logs it.
    void dropRefusedMeta(const std::string& driveId, const std::optional<Item>& item, const std::string& reason);
    std::optional<PendingMeta> pendingMeta(db::ReadTx& tx, const std::string& driveId) const;
    // Due changes, oldest first, of items that wait neither for a delete nor a create.
    std::vector<std::string> nextMeta(db::ReadTx& tx, int limit) const;
    void bumpMetaAttempts(db::WriteTx& tx, const std::string& driveId);
    void setMetaRetry(db::WriteTx& tx, const std::string& driveId, SystemTime at);
    void clearMetaRetries(db::WriteTx& tx);

    PendingWorkCounts pendingWorkCounts() const;

    // ---- Delete plan and pending-work lookups ----------------------------------------

    DeletePlan deletePlan() const;
    std::vector<std::string> pendingDeletes(const std::string& below) const;
    bool hasPendingDeletes(const std::string& below) const;
    // The pending deletes of the item's ancestors (parent and 64 more).
    std::vector<PendingDelete> pendingDeletesAbove(db::ReadTx& tx, const std::string& driveId) const;
    // The pending deletes of the folder's items that are `name` under `rule`.
    std::vector<std::string> pendingDeletesNamed(db::ReadTx& tx, const std::string& parentId, const std::string& name,
                                                 const NameRule& rule) const;
    // Unfinished uploads into or onto the items, each once, oldest first.
    std::vector<Upload> openUploads(const std::vector<std::string>& ids) const;
    // Per target, the id of its oldest upload still to run.
    std::map<std::string, std::string> firstOpenUploads(const std::vector<std::string>& targets) const;
    std::map<std::string, Upload> uploads(const std::vector<std::string>& ids) const;
    // Whether one of this machine's uploads landed as exactly that cloud state.
    bool isOwnResult(db::ReadTx& tx, const std::string& driveId, const std::optional<std::string>& hash,
                     std::optional<int64_t> version) const;
    // Those of the ids that wait for a delete or a create.
    std::set<std::string> pendingIds(const std::vector<std::string>& ids) const;

    // ---- Local-first merge hooks -------------------------------------------------------

    bool isPendingDelete(const std::string& driveId) const;
    static bool isPendingDelete(db::ReadTx& tx, const std::string& driveId);
    // Lays pending metadata over a listed item, or drops it (logging a refusal) when
    // the item is `inTrash` or `changed` in the cloud.
    void applyPendingMeta(db::WriteTx& tx, Item& item, bool inTrash, bool changed);
    // Records that the item living under the provisional id is the cloud's `real`.
    bool addAlias(const std::string& alias, const std::string& real);
    bool addAlias(db::WriteTx& tx, const std::string& alias, const std::string& real);
    std::optional<std::string> realId(const std::string& alias) const;
    // real id -> provisional id, for those of `reals` that have one.
    std::map<std::string, std::string> aliases(const std::vector<std::string>& reals) const;
    static std::map<std::string, std::string> aliases(db::ReadTx& tx, const std::vector<std::string>& reals);
    // Gives listed items the provisional ids under which this machine keeps them.
    void resolveAliases(db::WriteTx& tx, std::vector<Item>& items);

    // The newest refusals kept in "refusedChanges".
    static constexpr int kRefusedChangesKept = 200;

    // Summaries for the application; none counts folders or items in the trash.
    struct FileCounts {
        int64_t total = 0;
        int64_t encrypted = 0;
        friend bool operator==(const FileCounts&, const FileCounts&) = default;
    };
    FileCounts fileCounts() const;
    int64_t driveBytes() const;
    // Files, most recently opened first, then the never-opened by modification time.
    std::vector<Item> recentItems(int64_t limit) const;
    // Files and folders outside the trash whose name contains `text` (trimmed of
    // spaces and tabs; LIKE wildcards in it match only themselves). A blank text
    // reads nothing.
    std::vector<Item> search(const std::string& text, int64_t limit) const;

private:
    // nextFileId in steps, for many items in one transaction: the counter as it stands,
    // the next number from a copy of it (advancing the copy), and the copy written back.
    static int64_t peekFileId(db::WriteTx& tx);
    static int64_t takeFileId(int64_t& next);
    static void putFileId(db::WriteTx& tx, int64_t next);
    double nowSeconds() const;
    static std::optional<std::string> trashId(db::ReadTx& tx);
    static bool directlyInTrash(const std::optional<std::string>& parentId, const std::optional<std::string>& trashId);
    // The trash time an item inherits from its parent.
    std::optional<SystemTime> inheritedTrashTime(db::ReadTx& tx, const std::string& parentId,
                                                 const std::optional<std::string>& trashId) const;
    // One refusal in the log, with its display name, then the trim to the newest 200.
    void logRefusal(db::WriteTx& tx, const std::string& kind, const std::string& driveId,
                    const std::string& defaultName, const std::string& reason);
    // The item and everything below it.
    static std::vector<std::string> subtree(db::ReadTx& tx, const std::string& driveId);
    static void deleteSubtree(db::WriteTx& tx, const std::string& driveId);
    // A removed folder's subtree, keeping work that exists only here.
    void applyRemoval(db::WriteTx& tx, const std::string& driveId);
    // Parent first, at most 64 ids.
    static std::vector<std::string> ancestorChain(db::ReadTx& tx, const std::string& driveId);
    static void markVerifyUp(db::WriteTx& tx, const std::string& driveId);
    // Writes a cloud answer as a listing unless the store knows a newer version.
    void writeUnlessOlder(db::WriteTx& tx, const Item& item);
    static std::optional<Upload> upload(db::ReadTx& tx, const std::string& id);

    std::unique_ptr<db::DatabasePool> pool_;
    Clock& clock_;
    std::shared_ptr<ObservationHub> observers_ = std::make_shared<ObservationHub>();
    std::shared_ptr<std::atomic<uint64_t>> commits_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace tarvel
