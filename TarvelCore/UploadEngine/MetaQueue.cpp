// Mode, quarantine and modification-time changes on their way to the cloud: the
// durable metadata queue (rows in the store, up to four pushes at once) and the
// in-memory mode batch of SFTP items.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Encryption/DriveNameCipher.h"
#include "Encryption/TDKeys.h"
#include "Platform/Cancelled.h"

#include <cstdio>

namespace tarvel {

namespace {

constexpr size_t kMetaTasks = 4;
constexpr size_t kSetStatBatch = 8;
constexpr size_t kQuarantineLimit = 119;  // bytes; longer texts stay local

// Mode 420 gives "644". A 64-bit value has at most 22 octal digits, so the buffer cannot overflow.
std::string octal(int64_t mode) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llo", static_cast<unsigned long long>(mode));
    return buffer;
}

}  // namespace

// Stores the change by one of two routes: with a folder create that has yet to run, which takes
// the properties along, or as a row of its own that pushMeta sends. The second write runs without
// the lock.
void UploadEngine::queueMeta(const std::string& id, std::optional<int64_t> mode,
                             const std::optional<std::string>& quarantine, std::optional<SystemTime> modified) {
    Lock lock(mutex_);
    bool carried = false;
    // A folder's create carries its properties but no time: a time waits in the
    // queue for the create to land (pushes skip items still to be created).
    if (!modified && !createSent_.count(id)) {
        const bool retries = createRefused_.count(id) > 0;
        carried = store_.pool().read([&](db::ReadTx& tx) { return store_.mayCreate(tx, id, retries); });
    }
    if (carried) {
        // Under the lock: a create pass must not read the row between the decision
        // and the write, or it would go without these properties.
        store_.queueMeta(id, mode, quarantine, modified, false);
    } else {
        bool held = false;
        {
            // A synced write: other work of the engine goes on meanwhile. The row's
            // generation keeps a push already running from clearing it.
            Unlocked u(lock);
            held = store_.queueMeta(id, mode, quarantine, modified, true, folderTimeHold);
        }
        mayHaveMeta_ = true;
        if (held) armHeldMeta(lock);
        else kickMetaLocked(lock);
    }
    notify();
}

// One chore serves all holds, and heldMeta_ counts them. Say it sleeps having seen 1 and a second
// hold makes it 2: on waking it kicks, finds 2 instead of 1 and sleeps a full hold again, then
// finds the count unchanged and ends.
void UploadEngine::armHeldMeta(Lock& lock) {
    ++heldMeta_;
    if (heldMetaArmed_) return;
    heldMetaArmed_ = true;
    addChoreLocked(lock, [this](std::stop_token stop) {
        for (;;) {
            uint64_t seen = 0;
            {
                Lock l(mutex_);
                seen = heldMeta_;
            }
            // Just past the hold of the newest one: every row held by then is due.
            if (!tasks_.sleep(folderTimeHold + std::chrono::milliseconds(50), stop) && stop.stop_requested()) return;
            Lock l(mutex_);
            mayHaveMeta_ = true;
            kickMetaLocked(l);
            if (heldMeta_ == seen) {
                // Cleared in the same lock hold as the comparison, so a hold that arrives next
                // starts a new chore instead of relying on this one.
                heldMetaArmed_ = false;
                return;
            }
        }
    });
}

void UploadEngine::kickMeta() {
    Lock lock(mutex_);
    kickMetaLocked(lock);
}

// Fills the free push slots. mayHaveMeta_ is a hint that spares the store a query when the queue
// was last found empty; whoever adds a row or makes one due has to set it before kicking.
void UploadEngine::kickMetaLocked(Lock& lock) {
    if (!mayHaveMeta_ || metaRunning_.size() >= kMetaTasks || !canRunLocked(lock)) return;
    std::vector<std::string> due;
    try {
        // Rows already being pushed may be among the answers, so as many extra are asked for: with
        // 3 running, 7 rows are read, which leaves at least 4 others if that many are due.
        due = store_.pool().read(
            [&](db::ReadTx& tx) { return store_.nextMeta(tx, int(metaRunning_.size() + kMetaTasks)); });
    } catch (...) {
        return;
    }
    if (due.empty()) {
        if (metaRunning_.empty()) mayHaveMeta_ = false;
        return;
    }
    for (const std::string& id : due) {
        if (metaRunning_.count(id) || metaRunning_.size() >= kMetaTasks) continue;
        // The task needs the lock held here before it does anything, so its entry is in the map
        // before End can erase it.
        metaRunning_[id] = tasks_.spawn([this, id](std::stop_token stop) { pushMeta(id, stop); });
    }
}

void UploadEngine::pushMeta(const std::string& id, std::stop_token stop) {
    Lock lock(mutex_);
    // Declared after the lock and so destroyed before it: on every way out the slot is freed and
    // the next push started with the lock held.
    struct End {
        UploadEngine& e;
        const std::string& id;
        ~End() {
            e.metaRunning_.erase(id);
            e.kickMetaLocked(*lockRef);
        }
        Lock* lockRef;
    } end{*this, id, &lock};

    std::optional<PendingMeta> row;
    std::optional<Item> local;
    // The store's reads and synced writes run without the engine lock: while this
    // push is in metaRunning_ no other runs for the item, and a change queued
    // meanwhile bumps the row's generation, which finishMeta leaves in place.
    try {
        Unlocked u(lock);
        row = store_.pool().read([&](db::ReadTx& tx) { return store_.pendingMeta(tx, id); });
        if (row) local = store_.item(id);
    } catch (...) {
        return;
    }
    if (!row || !local) return;
    std::optional<SymmetricKey> mk = masterKey_ ? masterKey_() : std::nullopt;
    auto asItem = [&](const DriveFile& f) {
        return mk ? Item::fromDrive(f, DriveNameCipher::forMasterKey(*mk)) : Item::fromDrive(f, DriveNameCipher());
    };
    try {
        // Thrown inside the try so that a missing key takes the retry path, and before the attempt
        // is counted.
        if (local->isEncrypted && !mk) throw EngineError(EngineError::Kind::locked);
        {
            Unlocked u(lock);
            // Counted before the request, so a push cut short by a crash counts as well.
            // row->attempts keeps the earlier value.
            store_.pool().write([&](db::WriteTx& tx) { store_.bumpMetaAttempts(tx, id); });
        }
        std::map<std::string, std::optional<std::string>> props;
        if (row->mode) props["tdMode"] = octal(*row->mode);
        if (row->quarantine) {
            // An empty text goes out as "-". A text of 118 bytes is sent and one of 119 is not; if
            // nothing else is queued in the row, no request is made and finishMeta still runs for
            // it.
            if (row->quarantine->empty()) props["tdQuar"] = "-";
            else if (row->quarantine->size() < kQuarantineLimit) props["tdQuar"] = *row->quarantine;
        }
        std::optional<DriveFile> result;
        if (!props.empty()) {
            Unlocked u(lock);
            result = drive_.update(id, std::nullopt, {}, {}, props, stop);
        }
        if (row->modified) {
            // Rounded: the stored seconds hold no exact nanoseconds, and a cut would
            // lose the millisecond the cloud keeps (.250 sent as .249).
            const SystemTime at = SystemTime(std::chrono::round<std::chrono::microseconds>(
                std::chrono::duration<double>(*row->modified)));
            std::optional<DriveFile> timed;
            {
                Unlocked u(lock);
                timed = drive_.setModified(id, at, stop);
            }
            if (timed) result = timed;
        }
        {
            Unlocked u(lock);
            store_.finishMeta(id, row->gen, result ? std::optional(asItem(*result)) : std::nullopt);
        }
        notify();
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (isNotFound(error)) {
            try {
                store_.dropRefusedMeta(id, std::nullopt, "gone from the cloud");
            } catch (...) {
            }
            return;
        }
        if (isCancellation(error) || stop.stop_requested()) return;
        if (isTransient(error)) {
            retryMeta(lock, id, error, row->attempts);
            return;
        }
        // Refused for good. The cloud's present item is fetched so that the change is dropped
        // against its real state; if the lookup fails for another reason than a missing item, the
        // change is kept and retried.
        try {
            DriveFile cloud;
            {
                Unlocked u(lock);
                cloud = drive_.get(id, stop);
            }
            try {
                store_.dropRefusedMeta(id, asItem(cloud), isInTrash(cloud) ? "deleted elsewhere" : "refused by the cloud");
            } catch (...) {
            }
            notify();
        } catch (...) {
            std::exception_ptr lookup = std::current_exception();
            if (isNotFound(lookup)) {
                try {
                    store_.dropRefusedMeta(id, std::nullopt, "gone from the cloud");
                } catch (...) {
                }
            } else {
                retryMeta(lock, id, lookup, row->attempts);
            }
        }
    }
}

// Picks the delay by kind of error, stores the due time with the row and starts a chore that kicks
// the queue when it is over. The stored time outlasts the process; the chore does not. If the
// write fails, the chore still runs.
void UploadEngine::retryMeta(Lock& lock, const std::string& id, std::exception_ptr error, int64_t attempts) {
    std::chrono::seconds delay;
    std::optional<DriveError> drive;
    std::optional<EngineError> engine;
    auto is = [&](auto& holder) {
        using E = typename std::remove_reference_t<decltype(holder)>::value_type;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            holder = e;
        } catch (...) {
        }
        return holder.has_value();
    };
    if (isOffline(error)) {
        // attempts is the count from before this push. With 0 the delay is 2 s, with 7 it is 256
        // s, and from 8 on 512 is cut to 300 s.
        const int64_t exp = std::clamp<int64_t>(attempts + 1, 0, 9);
        delay = std::chrono::seconds(std::min<int64_t>(int64_t(1) << exp, 300));
    } else if ((is(drive) && drive->kind() == DriveError::Kind::signedOut) ||
               (is(engine) && engine->kind() == EngineError::Kind::locked)) {
        delay = std::chrono::seconds(600);
    } else {
        // Starts at 1 s for 0 attempts and stays at 64 s from 6 on.
        delay = std::chrono::seconds(int64_t(1) << std::clamp<int64_t>(attempts, 0, 6));
    }
    try {
        store_.pool().write([&](db::WriteTx& tx) { store_.setMetaRetry(tx, id, clock_.now() + delay); });
    } catch (...) {
    }
    addChoreLocked(lock, [this, delay](std::stop_token stop) {
        if (!tasks_.sleep(delay, stop) && stop.stop_requested()) return;
        Lock l(mutex_);
        mayHaveMeta_ = true;
        kickMetaLocked(l);
    });
}

// ---- The mode batch ------------------------------------------------------------------

void UploadEngine::setStat(const std::string& id, int64_t mode) {
    Lock lock(mutex_);
    // Blocks a caller with a new item while 8 others wait. An item already in the batch passes at
    // once, and its newer mode replaces the older.
    setStatChanged_.wait(lock, [&] {
        return stopped_ || setStats_.empty() || setStats_.count(id) || setStats_.size() < kSetStatBatch;
    });
    setStats_[id] = mode;
    scheduleSetStats(lock);
}

void UploadEngine::wakeSetStatWaiters(Lock&) { setStatChanged_.notify_all(); }

void UploadEngine::scheduleSetStats(Lock&) {
    if ((setStatTask_ && !setStatTask_.done()) || pathMoves_ > 0 || stopped_ || setStats_.empty()) return;
    setStatTask_ = tasks_.spawn([this](std::stop_token stop) {
        Lock lock(mutex_);
        flushSetStats(lock, stop);
        // Cleared first: this task is not done yet, so scheduleSetStats would otherwise see its
        // handle and start nothing.
        setStatTask_ = {};
        if (!stop.stop_requested()) scheduleSetStats(lock);
    });
}

void UploadEngine::flushSetStats(Lock& lock, std::stop_token stop) {
    std::optional<SymmetricKey> mk = masterKey_ ? masterKey_() : std::nullopt;
    std::set<std::string> retried;
    while (pathMoves_ == 0 && !stop.stop_requested() && !stopped_ && !setStats_.empty()) {
        // Copied, because the map may change while the lock is released for the request.
        auto [id, mode] = *setStats_.begin();
        try {
            DriveFile file;
            {
                Unlocked u(lock);
                file = drive_.update(id, std::nullopt, {}, {},
                                     std::map<std::string, std::optional<std::string>>{{"tdMode", octal(mode)}}, stop);
            }
            auto it = setStats_.find(id);
            // A mode set during the request stays: if 0644 was sent and 0755 arrived meanwhile,
            // the entry remains and the next pass sends 0755.
            if (it != setStats_.end() && it->second == mode) {
                setStats_.erase(it);
                wakeSetStatWaiters(lock);
                try {
                    store_.markLocalChange({id});
                    store_.upsertRemote({mk ? Item::fromDrive(file, DriveNameCipher::forMasterKey(*mk))
                                            : Item::fromDrive(file, DriveNameCipher())});
                } catch (...) {
                }
            }
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            // An item the store still has outside the trash gets one more try after a second;
            // retried makes the next not-found final.
            if (isNotFound(error) && !retried.count(id)) {
                std::optional<Item> local;
                try {
                    local = store_.item(id);
                } catch (...) {
                }
                if (local && !local->trashedAt) {
                    retried.insert(id);
                    sleep(lock, std::chrono::seconds(1), stop);
                    continue;
                }
            }
            if (stop.stop_requested() || isCancellation(error)) return;
            auto it = setStats_.find(id);
            if (it != setStats_.end() && it->second == mode) {
                // Any other error drops the entry, so one refused item cannot hold up the rest or
                // the callers waiting in setStat.
                setStats_.erase(it);
                wakeSetStatWaiters(lock);
            }
        }
    }
}

}  // namespace tarvel
