// Acting on folders that wait for their creation without waiting for the queue's own
// pace: making an item's pending ancestors now, dropping a removed folder that never
// reached the cloud, and renaming one in the store so no cloud rename is needed.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/EngineError.h"
#include "Platform/Cancelled.h"

namespace tarvel {

namespace {
using namespace std::chrono_literals;
constexpr Duration kPoll = 50ms;
constexpr Duration kRenameWait = 30s;
}  // namespace

void UploadEngine::ensureCreated(const std::string& key, Duration within, std::stop_token stop) {
    Lock lock(mutex_);
    ensureCreated(lock, key, within, stop);
}

void UploadEngine::ensureCreated(Lock& lock, const std::string& id, Duration within, std::stop_token stop) {
    ensureCreatedLocked(lock, id, within, stop);
}

void UploadEngine::ensureCreatedLocked(Lock& lock, const std::string& id, Duration within, std::stop_token stop) {
    const Duration deadline = clock_.uptime() + std::max(within, Duration::zero());
    std::set<std::string> started;
    while (true) {
        std::vector<std::string> chain =
            store_.pool().read([&](db::ReadTx& tx) { return store_.pendingCreateChain(tx, id); });
        if (chain.empty()) return;
        const std::string& next = chain.front();
        if (stopped_ || clock_.uptime() >= deadline) throw EngineError(EngineError::Kind::busy);
        if (creating_.count(next)) {
            // A cancelled caller still ends at the deadline, never later.
            if (!sleep(lock, std::min(kPoll, deadline - clock_.uptime()), stop)) sleep(lock, kPoll, {});
            continue;
        }
        if (started.count(next)) {
            auto it = createFailure_.find(next);
            if (it == createFailure_.end()) throw EngineError(EngineError::Kind::busy);
            std::exception_ptr failure = it->second;
            createFailure_.erase(it);
            std::rethrow_exception(failure);
        }
        started.insert(next);
        runCreates(lock, {next}, false);
    }
}

bool UploadEngine::dropCreate(const std::string& driveId, std::stop_token stop) {
    Lock lock(mutex_);
    while (true) {
        auto it = creating_.find(driveId);
        if (it == creating_.end()) break;
        EngineTasks::Handle task = it->second;
        await(lock, task);
        // The pass removes its ids before it ends; a task that ended without doing so
        // must not hold this loop.
        if (auto again = creating_.find(driveId); again != creating_.end() && again->second.done()) {
            creating_.erase(again);
        }
    }
    if (!store_.isPendingCreate(driveId)) return false;
    const bool retries = createRefused_.count(driveId) > 0;
    if (store_.pool().read([&](db::ReadTx& tx) { return store_.mayCreate(tx, driveId, retries); })) {
        store_.dropRefusedCreate(driveId, std::nullopt);
        notify();
        return true;
    }
    ensureCreatedLocked(lock, driveId, kRenameWait, stop);
    return !store_.item(driveId).has_value();
}

bool UploadEngine::renamePending(const std::string& driveId, const std::string& name,
                                 const std::optional<std::string>& encName, const std::string& parentId,
                                 std::stop_token stop) {
    Lock lock(mutex_);
    const Duration deadline = clock_.uptime() + kRenameWait;
    while (createSent_.count(driveId) && clock_.uptime() < deadline)
        if (!sleep(lock, kPoll, stop)) throw Cancelled();
    if (createSent_.count(driveId)) throw EngineError(EngineError::Kind::busy);
    const bool retries = createRefused_.count(driveId) > 0;
    if (!store_.pool().read([&](db::ReadTx& tx) { return store_.mayCreate(tx, driveId, retries); })) return false;
    return store_.renamePendingCreate(driveId, name, encName, parentId);
}

}  // namespace tarvel
