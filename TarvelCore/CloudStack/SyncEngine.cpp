/*
 * Pulls a cloud drive's change feed into the local metadata store and tells others when something
 * changed. Each request becomes a pass: pollNow() queues it or joins one still waiting, runPass()
 * waits for the pass before it, and pull() reads pages from the stored token, applies them and
 * moves the token on. The store's compare-and-set on the token settles who wins when two processes
 * pull. mutex_ guards the pass pointers, the notifier and the last results, and isn't held during
 * cloud calls. pulled() puts a time limit on waiting for a pass.
 */
#include "CloudStack/SyncEngine.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Encryption/DriveNameCipher.h"
#include "Platform/Log.h"
#include "Platform/Notices.h"
#include "Store/CloudProperties.h"
#include "UploadEngine/UploadEngine.h"

#include <algorithm>
#include <condition_variable>
#include <set>
#include <utility>

namespace tarvel {

namespace {

DriveNameCipher cipherFor(const std::optional<SymmetricKey>& masterKey) {
    return masterKey ? DriveNameCipher::forMasterKey(*masterKey) : DriveNameCipher();
}

bool isNotFound(const DriveError& e) { return e.kind() == DriveError::Kind::notFound; }

}  // namespace

SyncEngine::SyncEngine(MetadataStore& store, CloudDrive& drive, std::optional<std::string> root,
                       MasterKeyFunction masterKey, Clock& clock)
    : store_(store),
      drive_(drive),
      root_(std::move(root)),
      masterKey_(std::move(masterKey)),
      clock_(clock),
      notifier_([](const std::string& name) { Notices::post(name); }),
      tasks_(clock) {}

SyncEngine::~SyncEngine() = default;

void SyncEngine::setNotifier(Notifier notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
}

// Copies the callback out under the lock and calls it without, so a callback may call back into
// the engine without deadlock.
void SyncEngine::post(const std::string& name) {
    Notifier notifier;
    {
        std::lock_guard lock(mutex_);
        notifier = notifier_;
    }
    if (notifier) notifier(name);
}

Account SyncEngine::requireAccount() const {
    std::optional<Account> row = store_.account();
    if (!row) throw EngineError(EngineError::Kind::notBootstrapped);
    if (root_ && row->rootId != *root_) throw EngineError(EngineError::Kind::notBootstrapped);
    return *row;
}

std::string SyncEngine::currentToken(std::stop_token stop) {
    Account row = requireAccount();
    if (row.changesPageToken) return *row.changesPageToken;
    std::string start = drive_.startPageToken(stop);
    // A new start token covers only later changes, so the listed state from before it is cleared
    // first. Ending between the two steps leaves the slot empty, and the next call starts over.
    store_.clearListed();
    // Only into an empty slot: a token the other process stored meanwhile wins.
    if (store_.swapChangesPageToken(std::nullopt, start, root_)) return start;
    Account again = requireAccount();
    if (again.changesPageToken) return *again.changesPageToken;
    throw EngineError(EngineError::Kind::busy);
}

std::optional<Item> SyncEngine::itemOf(const DriveFile& file, const std::optional<SymmetricKey>& masterKey) const {
    if (CloudProperties::isHiddenInternal(file)) return std::nullopt;
    if (file.isAppAuthorized == false) return std::nullopt;
    return Item::fromDrive(file, cipherFor(masterKey));
}

SyncEngine::Batch SyncEngine::pull(const std::string& from, std::stop_token stop) {
    Batch batch;
    // Taken before the first request: a change made after this moment may be missing from the
    // batch, so it counts as fresh only up to here.
    batch.started = clock_.now();
    batch.token = from;
    {
        std::lock_guard lock(mutex_);
        ++pulls_;
    }
    const Account row = requireAccount();
    const std::optional<SymmetricKey> masterKey = masterKey_ ? masterKey_() : std::nullopt;
    // Encrypted names can't be read without the key, so nothing is fetched and the token stays
    // put. The changes wait for a pull after unlocking.
    if (row.encryptionEnabled && !masterKey) {
        batch.complete = false;
        return batch;
    }
    if (masterKey) store_.decryptScrambledNames(DriveNameCipher::forMasterKey(*masterKey));

    std::string pageToken = from;
    // The pull ends at the page without a next token. If page 10 leads to page 11 and that one
    // names a new start of 12, latest ends at 12; if no page names a new start, it stays at from.
    std::string latest = from;
    for (;;) {
        ChangePage page = drive_.changes(pageToken, stop);
        for (DriveChange& change : page.changes) {
            if (change.fileId == row.rootId) continue;
            if (change.removed || !change.file || change.file->trashed == true) {
                batch.deleted.push_back(change.fileId);
                continue;
            }
            if (std::optional<Item> item = itemOf(*change.file, masterKey)) batch.updated.push_back(std::move(*item));
        }
        if (page.newStartPageToken) latest = *page.newStartPageToken;
        if (!page.nextPageToken) break;
        pageToken = *page.nextPageToken;
    }
    batch.token = latest;

    // An id seen both as changed and as gone in one pull counts as changed.
    std::set<std::string> updatedIDs;
    for (const Item& i : batch.updated) updatedIDs.insert(i.driveId);
    std::vector<std::string> revived;
    std::vector<std::string> gone;
    // With updated [b] and deleted [a, b], only a is deleted; b is kept and goes to
    // forgetListed().
    for (std::string& id : batch.deleted) (updatedIDs.count(id) ? revived : gone).push_back(std::move(id));
    batch.deleted = std::move(gone);

    const std::set<std::string> heldBack = store_.applyChanges(batch.updated, batch.deleted, batch.started);
    store_.forgetListed(revived);
    // Ids the store held back are asked for one by one. If that fails, the token stays at from and
    // the next pull reads the same changes again.
    if (!heldBack.empty() && !refetch(heldBack, masterKey, stop)) {
        batch.token = from;
        batch.complete = false;
    }

    // One compare-and-set against the token this pull started from.
    try {
        // The account may have been removed or replaced during the pull; then the token isn't
        // stored.
        requireAccount();
    } catch (...) {
        return batch;
    }
    store_.swapChangesPageToken(from, batch.token, root_);
    return batch;
}

// Settles the held-back ids with their present state. A file not found counts as gone, while any
// other error gives up before anything is applied, and the caller then keeps the old token. True
// only if the store holds nothing back this time.
bool SyncEngine::refetch(const std::set<std::string>& heldBack, const std::optional<SymmetricKey>& masterKey,
                         std::stop_token stop) {
    const SystemTime started = clock_.now();
    std::vector<Item> fresh;
    std::vector<std::string> gone;
    for (const std::string& id : heldBack) {  // a std::set walks in sorted order
        try {
            DriveFile file = drive_.get(id, stop);
            if (file.trashed == true) gone.push_back(id);
            else if (std::optional<Item> item = itemOf(file, masterKey)) fresh.push_back(std::move(*item));
        } catch (const DriveError& e) {
            if (!isNotFound(e)) return false;
            gone.push_back(id);
        } catch (...) {
            return false;
        }
    }
    try {
        return store_.applyChanges(fresh, gone, started).empty();
    } catch (...) {
        return false;
    }
}

bool SyncEngine::pollNow() {
    std::shared_ptr<Pass> pass;
    {
        std::unique_lock lock(mutex_);
        // A pass still waiting will read the feed after this call, so its answer serves this
        // caller too. A running one may already be past the change the caller is after, so it
        // isn't joined: with one running, two more calls give one extra pass and one join.
        if (waitingPoll_) {
            std::shared_future<bool> shared = waitingPoll_->result;
            ++joins_;
            lock.unlock();
            return shared.get();
        }
        std::shared_ptr<Pass> previous = lastPoll_;
        pass = std::make_shared<Pass>();
        pass->id = nextPass_++;
        pass->result = pass->promise.get_future().share();
        lastPoll_ = pass;
        waitingPoll_ = pass;
        EngineTasks::Handle handle = tasks_.spawn([this, pass, previous](std::stop_token stop) {
            bool changed = false;
            try {
                changed = runPass(pass, previous, stop);
            } catch (...) {
            }
            // Set after an error too, since callers block on this future; an error reads as no
            // change.
            pass->promise.set_value(changed);
        });
        if (!handle) {  // the engine is going away
            waitingPoll_ = nullptr;
            return false;
        }
    }
    return pass->result.get();
}

bool SyncEngine::runPass(const std::shared_ptr<Pass>& pass, const std::shared_ptr<Pass>& previous,
                         std::stop_token stop) {
    if (previous) previous->result.wait();
    {
        std::lock_guard lock(mutex_);
        // From here on new callers queue another pass. Clearing this later would let them join a
        // pull that had already begun.
        if (waitingPoll_ == pass) waitingPoll_ = nullptr;
    }
    Batch batch;
    try {
        batch = pull(currentToken(stop), stop);
    } catch (...) {
        passes_.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard lock(mutex_);
        lastError_ = std::current_exception();
        return false;
    }
    passes_.fetch_add(1, std::memory_order_acq_rel);
    std::exception_ptr incomplete;
    if (!batch.complete) {
        // An incomplete pull threw nothing, so an error is made for it: locked if encryption is on
        // and the key is missing, otherwise busy. pulled() reads both as offline.
        incomplete = std::make_exception_ptr(EngineError(EngineError::Kind::busy));
        try {
            Account row = requireAccount();
            if (row.encryptionEnabled && !(masterKey_ && masterKey_()))
                incomplete = std::make_exception_ptr(EngineError(EngineError::Kind::locked));
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(mutex_);
        lastError_ = incomplete;
        // Moves only forward, so a system clock set back doesn't undo a later start.
        if (batch.complete && (!lastGoodStart_ || *lastGoodStart_ <= batch.started)) lastGoodStart_ = batch.started;
    }
    if (batch.updated.empty() && batch.deleted.empty()) return false;
    UploadEngine::pulled();
    post(pulledNotification);
    return true;
}

void SyncEngine::startPolling() {
    std::lock_guard lock(mutex_);
    if (poller_) return;
    poller_ = tasks_.spawn([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (pollNow()) post(changedNotification);
            if (!tasks_.sleep(pollInterval, stop)) break;
        }
    });
}

void SyncEngine::stopPolling() {
    EngineTasks::Handle poller;
    {
        std::lock_guard lock(mutex_);
        poller = std::exchange(poller_, EngineTasks::Handle());
    }
    if (!poller) return;
    // Cancelling ends the wait between passes; a pass under way runs to its end first.
    poller.cancel();
    // Waited for outside the lock, because the pass under way needs mutex_ to finish.
    poller.wait();
}

PullOutcome SyncEngine::pulled(SystemTime since, Duration within, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (lastGoodStart_ && *lastGoodStart_ >= since) return PullOutcome::fresh;
    }
    // The first of: the pass ended (true), the time limit or the caller's stop (false).
    struct Race {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<bool> first;
        void offer(bool value) {
            std::lock_guard lock(mutex);
            if (!first) first = value;
            cv.notify_all();
        }
    };
    // Shared, because the tasks can outlive this call: when time runs out the poll goes on and
    // later offers its result to a race nobody watches.
    auto race = std::make_shared<Race>();
    EngineTasks::Handle poll = tasks_.spawn([this, race](std::stop_token) {
        pollNow();
        race->offer(true);
    });
    if (!poll) return PullOutcome::pending;
    EngineTasks::Handle timer = tasks_.spawn([this, race, within](std::stop_token timerStop) {
        tasks_.sleep(within, timerStop);
        race->offer(false);
    });
    std::stop_callback onStop(stop, [race] { race->offer(false); });
    bool won = false;
    {
        std::unique_lock lock(race->mutex);
        race->cv.wait(lock, [&] { return race->first.has_value(); });
        won = *race->first;
    }
    if (timer) timer.cancel();
    if (!won) return PullOutcome::pending;

    std::lock_guard lock(mutex_);
    // The pass having ended isn't enough, as it may have failed: for since 100, a good start of
    // 105 is fresh and 90 is not.
    if (lastGoodStart_ && *lastGoodStart_ >= since) return PullOutcome::fresh;
    if (!lastError_) return PullOutcome::offline;
    try {
        std::rethrow_exception(lastError_);
    } catch (const EngineError& e) {
        if (e.kind() == EngineError::Kind::busy || e.kind() == EngineError::Kind::locked) return PullOutcome::offline;
    } catch (...) {
    }
    return isTransient(lastError_) ? PullOutcome::offline : PullOutcome::failed;
}

std::exception_ptr SyncEngine::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::optional<SystemTime> SyncEngine::lastGoodStart() const {
    std::lock_guard lock(mutex_);
    return lastGoodStart_;
}

int SyncEngine::joins() const {
    std::lock_guard lock(mutex_);
    return joins_;
}

bool SyncEngine::passWaiting() const {
    std::lock_guard lock(mutex_);
    return waitingPoll_ != nullptr;
}

int SyncEngine::pulls() const {
    std::lock_guard lock(mutex_);
    return pulls_;
}

bool SyncEngine::waitIdle(std::chrono::milliseconds limit) { return tasks_.waitIdle(limit); }

}  // namespace tarvel
