// Keeps one cloud's store in step with changes made elsewhere: reads the change feed
// from the token kept in the account row, turns every entry into a row to write or an
// id to remove, applies them in one go, then stores the feed's new token.
//
// The token is stored only by compare-and-set against the token the pull started
// from (one UPDATE of that column), so a token another process moved meanwhile is
// never overwritten, and nothing else of the account row is rewritten.
//
// Passes run one after another on the engine's own task threads: a caller of pollNow
// that arrives while a pass is created but has not begun its pull shares that pass.
// `pulled` waits at most a while (on the injected clock) for a pass. A pass is never
// cancelled by its callers; only destroying the engine cancels what still runs.
// Thread-safe. REQUIRES: store, drive and clock outlive the engine.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/PullOutcome.h"
#include "Encryption/SymmetricKey.h"
#include "Platform/Clock.h"
#include "Store/Account.h"
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "UploadEngine/EngineTasks.h"

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

class SyncEngine {
public:
    using MasterKeyFunction = std::function<std::optional<SymmetricKey>()>;
    using Notifier = std::function<void(const std::string&)>;

    static constexpr const char* pulledNotification = "com.tarveldrive.pulled";
    static constexpr const char* changedNotification = "com.tarveldrive.changed";
    static constexpr Duration pollInterval = std::chrono::seconds(60);

    // The result of one pull.
    struct Batch {
        std::vector<Item> updated;
        std::vector<std::string> deleted;
        std::string token;
        bool complete = true;
        SystemTime started;
    };

    // Reads and starts nothing. `root`: the account row's root when the stack was
    // built (none: no row then).
    SyncEngine(MetadataStore& store, CloudDrive& drive, std::optional<std::string> root, MasterKeyFunction masterKey,
               Clock& clock = Clock::system());
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Replaces the poster of notices (tests); default: Notices::post.
    void setNotifier(Notifier notifier);

    // The account row, checked against the root. Throws EngineError notBootstrapped.
    Account requireAccount() const;
    // The token the next pull starts from; fetches and stores a start token (and
    // forgets every listing) when the row has none.
    std::string currentToken(std::stop_token stop = {});
    // One pull from `from` to the end of the feed, applied to the store.
    Batch pull(const std::string& from, std::stop_token stop = {});

    // Starts the 60 s polling loop unless one runs.
    void startPolling();
    // Ends the polling loop and waits for it (a pass under way finishes first).
    void stopPolling();
    // Runs or joins one pass; true when it changed the store. Never throws.
    bool pollNow();
    // Waits at most `within` for a pass; whether the feed is fresh as of `since`.
    // Never throws.
    PullOutcome pulled(SystemTime since, Duration within, std::stop_token stop = {});

    // For tests and status.
    std::exception_ptr lastError() const;
    std::optional<SystemTime> lastGoodStart() const;
    int pulls() const;
    // Passes ended so far, whatever they found: one that changed nothing still read
    // the cloud and the store.
    uint64_t passes() const { return passes_.load(std::memory_order_acquire); }
    // Callers of pollNow that joined a created pass instead of creating one.
    int joins() const;
    // Whether a created pass has not yet begun its pull.
    bool passWaiting() const;
    // True once no task works (tests on a manual clock).
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    struct Pass {
        uint64_t id = 0;
        std::promise<bool> promise;
        std::shared_future<bool> result;
    };

    bool runPass(const std::shared_ptr<Pass>& pass, const std::shared_ptr<Pass>& previous, std::stop_token stop);
    // Re-fetches ids the store held back; false when they could not all be settled.
    bool refetch(const std::set<std::string>& heldBack, const std::optional<SymmetricKey>& masterKey,
                 std::stop_token stop);
    std::optional<Item> itemOf(const DriveFile& file, const std::optional<SymmetricKey>& masterKey) const;
    void post(const std::string& name);

    MetadataStore& store_;
    CloudDrive& drive_;
    const std::optional<std::string> root_;
    const MasterKeyFunction masterKey_;
    Clock& clock_;

    mutable std::mutex mutex_;
    Notifier notifier_;
    EngineTasks::Handle poller_;
    std::optional<SystemTime> lastGoodStart_;
    std::exception_ptr lastError_;
    std::shared_ptr<Pass> lastPoll_;
    std::shared_ptr<Pass> waitingPoll_;
    uint64_t nextPass_ = 1;
    int pulls_ = 0;
    int joins_ = 0;
    std::atomic<uint64_t> passes_{0};
    EngineTasks tasks_;  // last: its destructor cancels and joins every task first
};

}  // namespace tarvel
