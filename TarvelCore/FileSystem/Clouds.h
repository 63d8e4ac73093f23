// The registry of the clouds the drive serves: for each cloud one core (its drive
// volume and service stack), kept matched to the account row in the cloud's store.
// An unchanged core is reused (checked against its store at most once a second), a
// core whose account root changed is rebuilt, and one whose account row is gone is
// dropped; a stack that leaves the registry is stopped exactly once, and the old
// stack has stopped before its successor starts. It also answers which cloud an
// item identifier belongs to, and the drive's free and total space.
//
// A cloud's store is checked (SQLite's quick check) when it is first opened, on the
// caller's thread, which at start is the registry's background task. A store that
// fails the check or does not open is not served: the reason goes to the log in the
// database's own words and to the cloud's status file (StoreStatus); a damaged file is
// not opened again until it changes.
//
// Only clouds with a usable tag (1..0xFFFE) are served: an untagged cloud would have
// to share an identifier space with another and let operations reach the wrong
// cloud's items.
//
// Thread-safety: all members may be called from any thread. `mutex_` guards the
// cores and is never held while a store opens, a stack builds or a stack is asked
// anything; a per-cloud gate serialises the building of one cloud only, so a slow
// cloud never blocks operations on another. The destructor waits for the tasks the
// registry started (activations, stops, warm-ups); it stops no stack.
#pragma once

#include "CloudAccess/CloudID.h"
#include "FileSystem/CloudCore.h"
#include "FileSystem/NoticeThrottle.h"
#include "FileSystem/SpaceReserve.h"
#include "Platform/Notices.h"
#include "Platform/Clock.h"
#include "Platform/TaskPool.h"
#include "Store/Paths.h"
#include "Store/Settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarvel {

class Clouds {
public:
    struct Space {
        int64_t free = 0;
        int64_t total = 0;
    };
    // Free bytes of the disk holding the installation; none when it cannot be read.
    using DiskFree = std::function<std::optional<int64_t>()>;

    Clouds(Settings settings, Paths paths, CoreFactory factory, Clock& clock = Clock::system(),
           DiskFree diskFree = {});
    ~Clouds();
    Clouds(const Clouds&) = delete;
    Clouds& operator=(const Clouds&) = delete;

    // Builds or reuses the core of every configured cloud in the background; a new
    // stack is warmed. Does not wait.
    void startAll();
    // The current core of the cloud: reused, rebuilt or built as the header says;
    // none for a cloud without an account row, without a usable tag, or that cannot
    // be built. May block on this cloud's store and stack only.
    std::optional<CloudCore> core(const CloudID& cloud);
    // The core of the cloud an item identifier belongs to, as core() would reuse it,
    // without checking, building or reading settings; none when a check is due or the
    // cloud has no core yet. Never blocks on a store, stack or file.
    std::optional<CloudCore> checkedCore(uint64_t itemID);
    // The configured clouds, in settings order, whose store opens and holds an
    // account row.
    std::vector<CloudID> readyClouds();
    // The cloud an item identifier belongs to; none for tag 0, tag 0xFFFF and tags no
    // configured cloud carries.
    std::optional<CloudID> cloudID(uint64_t itemID) const;
    // The cloud's tag when it is usable.
    std::optional<uint64_t> tag(const CloudID& cloud) const;
    std::string folderName(const CloudID& cloud) const { return settings_.folderName(cloud); }

    std::vector<std::shared_ptr<CoreStack>> stacks() const;
    std::vector<std::shared_ptr<DriveVolume>> volumes() const;
    // Waits until every volume's background closes and then every stack flushed, or
    // `within` passed for each (they run in parallel). Stops nothing.
    void flushAll(Duration within);
    // Stops every stack and forgets every core (the process is ending).
    void stopAll();
    // (free, total) with free <= total; the disk is measured at most once per 10 s.
    Space volumeSpace();

    // Follows the application's notices: the settings signal (at most once per 5 s:
    // start new clouds, sweep cancellations, re-check every core, then per stack
    // onSignal), the cache signal (at most once per 60 s: onClearCache per stack) and
    // every cancel notice (a sweep). Runs one sweep now for cancellations recorded
    // before this process started.
    void observeNotices();
    // The settings signal's and the cache signal's work, without the holding back.
    void handleSignal();
    void handleClearCache();
    // Cancels the uploads the application marked, on the registry's tasks; a request
    // during a running sweep makes that sweep run once more. Posts
    // "com.tarveldrive.pulled" once when a sweep cancelled anything.
    void sweepCancels();

    // Writes committed so far to the open stores: the clouds' own work (uploads
    // landing, changes pulled) goes on after the drive's requests stop.
    uint64_t storeCommits();
    // Change passes the clouds' stacks ended so far: a pass that found nothing new
    // commits nothing, yet its scan used memory.
    uint64_t syncPasses() const;
    // Hands back the memory the open stores keep for connections nobody uses now
    // (see DatabasePool::releaseIdleMemory); skipped while a store is being opened.
    void releaseIdleMemory();

    // Called with the shifted tag of every retired core, outside the registry's lock.
    int addRetireHandler(std::function<void(uint64_t)> handler);
    void removeRetireHandler(int token);

    const Settings& settings() const { return settings_; }
    // The stores' headroom on the disk holding the installation (see SpaceReserve).
    SpaceReserve& reserve() { return reserve_; }
    Clock& clock() const { return clock_; }

private:
    struct FileStamp {
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    static FileStamp stampOf(const std::filesystem::path& file);
    struct Entry {
        CloudCore core;
        std::string root;
        uint64_t tag = 0;  // shifted
    };
    // core(), telling whether this call built the core it answers.
    std::optional<CloudCore> core(const CloudID& cloud, bool& built);
    // The core when it was checked less than a recheck ago (mutex_ held).
    std::optional<CloudCore> freshLocked(const CloudID& cloud, Duration now) const;
    // The cloud whose core holds the item's tag, when that core is fresh (mutex_ held).
    std::optional<CloudID> freshCloudLocked(uint64_t itemID) const;
    std::shared_ptr<MetadataStore> store(const CloudID& cloud);
    std::shared_ptr<std::mutex> gate(const CloudID& cloud);
    void retire(const CloudID& cloud, const Entry& entry);
    void stopLater(std::shared_ptr<CoreStack> stack);
    void prepare(const CloudID& cloud);
    void recheckAll();
    void sweep();

    Settings settings_;
    Paths paths_;
    CoreFactory factory_;
    Clock& clock_;
    DiskFree diskFree_;
    SpaceReserve reserve_;

    mutable std::mutex mutex_;
    std::unordered_map<CloudID, Entry> cores_;
    std::unordered_map<CloudID, Duration> checked_;
    std::unordered_map<CloudID, std::shared_ptr<std::mutex>> gates_;
    std::map<int, std::function<void(uint64_t)>> retireHandlers_;
    int nextHandler_ = 0;

    std::mutex storesMutex_;
    std::unordered_map<CloudID, std::shared_ptr<MetadataStore>> stores_;
    // Stores found damaged, with the file as it was then (under storesMutex_).
    std::unordered_map<CloudID, FileStamp> damaged_;

    std::mutex spaceMutex_;
    std::optional<Duration> spaceAt_;
    int64_t macFree_ = 0;

    std::mutex sweepMutex_;
    bool sweepRunning_ = false;
    bool sweepAgain_ = false;

    // Declared last: their threads use the state above and end before it goes.
    TaskPool tasks_{3};
    std::vector<std::unique_ptr<NoticeThrottle>> throttles_;
    std::vector<std::unique_ptr<NoticeObservation>> observations_;
};

}  // namespace tarvel
