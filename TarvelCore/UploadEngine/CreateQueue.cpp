// The create queue: folders made on the volume are made in the cloud later, in
// batches of at most 100, one tree level per pass (a folder whose parent still waits
// is never due). Failures wait by kind; a create whose earlier attempt may have
// reached the cloud is verified or adopted instead of refused, and refusals drop the
// folder with its subtree and tell the user. Also keeps the pool of cloud-made ids.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "CloudAccess/HTTPRetry.h"
#include "Encryption/TDNames.h"
#include "Platform/HttpSession.h"
#include "Platform/Notices.h"
#include "Store/StoreDate.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <regex>

namespace tarvel {

namespace {

using namespace std::chrono_literals;

constexpr Duration kPullSince = 30s;
constexpr Duration kPullWait = 10s;
constexpr Duration kRefillPause = 60s;
constexpr int kRefillCount = 1000;
constexpr int64_t kPoolLow = 200;
constexpr size_t kQuarantineMax = 118;

// The request never left this computer: nothing can have been made.
bool neverSent(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const TransportError& t) {
        return t.kind() == TransportError::Kind::cannotConnect || t.kind() == TransportError::Kind::cannotResolve;
    } catch (...) {
        return true;  // not a network error at all
    }
}

std::optional<DriveError> driveError(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const DriveError& d) {
        return d;
    } catch (...) {
        return std::nullopt;
    }
}

bool isBusy(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const EngineError& x) {
        return x.kind() == EngineError::Kind::busy;
    } catch (...) {
        return false;
    }
}

std::string octal(int64_t mode) {
    char out[24];
    std::snprintf(out, sizeof out, "%llo", static_cast<unsigned long long>(mode));
    return out;
}

std::map<std::string, std::string> folderProps(const Item& item) {
    std::map<std::string, std::string> props;
    if (item.isEncrypted) props["tdEnc"] = "1";
    if (item.mode && *item.mode >= 0) props["tdMode"] = octal(*item.mode);
    if (item.quarantine && item.quarantine->size() <= kQuarantineMax)
        props["tdQuar"] = item.quarantine->empty() ? "-" : *item.quarantine;
    return props;
}

}  // namespace

void UploadEngine::kickCreates() {
    Lock lock(mutex_);
    kickCreates(lock);
}

void UploadEngine::kickCreates(Lock& lock) {
    refillIds(lock);
    if (createPassing_ || !canRunLocked(lock) || !online_) return;
    std::vector<std::string> due;
    try {
        due = store_.nextCreates();
    } catch (...) {
        return;
    }
    std::erase_if(due, [&](const std::string& id) { return creating_.count(id) > 0; });
    if (due.empty()) return;
    createPassing_ = true;
    runCreates(lock, due, true);
}

void UploadEngine::refillIds(Lock& lock) {
    if (refillingIds_ || idsUnsupported_ || drive_.pathAddressed() || !canRunLocked(lock) ||
        clock_.uptime() < refillAfter_)
        return;
    try {
        if (store_.countPoolIds() >= kPoolLow) return;
    } catch (...) {
        return;
    }
    refillingIds_ = true;
    addChoreLocked(lock, [this](std::stop_token stop) {
        std::vector<std::string> ids;
        bool failed = false;
        try {
            ids = drive_.generateIds(kRefillCount, stop);
        } catch (...) {
            failed = true;
        }
        Lock l(mutex_);
        refillingIds_ = false;
        if (failed) {
            refillAfter_ = clock_.uptime() + kRefillPause;
        } else if (ids.empty()) {
            idsUnsupported_ = true;
        } else {
            try {
                const double now = StoreDate::seconds(clock_.now());
                store_.pool().write([&](db::WriteTx& tx) { store_.addPoolIds(tx, ids, now); });
            } catch (...) {
            }
        }
    });
    // A chore is not started on a stopped engine; nothing will clear the flag then.
    if (stopped_) refillingIds_ = false;
}

void UploadEngine::runCreates(Lock&, const std::vector<std::string>& ids, bool passing) {
    if (stopped_) {
        if (passing) createPassing_ = false;
        return;
    }
    EngineTasks::Handle task = tasks_.spawn([this, ids, passing](std::stop_token stop) {
        Lock l(mutex_);
        try {
            createPass(l, ids, passing, stop);
        } catch (...) {
            createsDone(l, ids, passing);
        }
    });
    for (const std::string& id : ids) creating_[id] = task;
}

void UploadEngine::createPass(Lock& lock, const std::vector<std::string>& ids, bool passing, std::stop_token stop) {
    if (pull_) {
        const SystemTime since = clock_.now() - kPullSince;
        Unlocked u(lock);
        pull_(since, kPullWait, stop);
    }
    const std::optional<SymmetricKey> key = nameKey();
    std::vector<CloudDrive::FolderEntry> batch;
    std::set<std::string> clean;
    for (const std::string& id : ids) {
        if (stopped_) continue;
        auto read = [&]() -> std::optional<Item> {
            try {
                std::optional<Item> row = store_.item(id);
                if (!row || !store_.isPendingCreate(id) || !row->parentId) return std::nullopt;
                return row;
            } catch (...) {
                return std::nullopt;
            }
        };
        std::optional<Item> row = read();
        if (!row) continue;
        if (drive_.pathAddressed()) {
            try {
                landDeletes(lock, *row->parentId, row->name, gateWait, stop);
            } catch (...) {
                createFailed(lock, id, std::current_exception());
                continue;
            }
            if (stopped_) continue;
            std::optional<Item> again = read();
            if (!again || again->parentId != row->parentId || again->name != row->name) continue;
            row = again;
        }
        try {
            if (store_.isPendingCreate(*row->parentId)) continue;
        } catch (...) {
            continue;
        }
        bool deletedTree = false;
        try {
            deletedTree = store_.inDeletedTree(*row->parentId);
        } catch (...) {
        }
        if (deletedTree) {
            refuseCreate(lock, id, "folder deleted elsewhere");
            continue;
        }
        if (row->isEncrypted && !key) {
            createFailed(lock, id, std::make_exception_ptr(EngineError(EngineError::Kind::locked)));
            continue;
        }
        try {
            const bool retries = createRefused_.count(id) > 0;
            if (store_.pool().read([&](db::ReadTx& tx) { return store_.mayCreate(tx, id, retries); }))
                clean.insert(id);
        } catch (...) {
        }
        try {
            store_.pool().write([&](db::WriteTx& tx) { store_.bumpCreateAttempts(tx, id); });
        } catch (...) {
        }
        createSent_.insert(id);
        batch.push_back({id, row->encName.value_or(row->name), *row->parentId, folderProps(*row)});
    }

    if (!batch.empty()) {
        auto flag = std::make_shared<HTTPRetry::Flag>();
        std::map<std::string, CloudDrive::FolderResult> answers;
        {
            Unlocked u(lock);
            HTTPRetry::Flag::Scope scope(flag);
            answers = drive_.createFolders(batch, stop);
        }
        const bool uncertain = flag->done();
        for (const auto& [id, answer] : answers) {
            if (std::none_of(batch.begin(), batch.end(), [&id = id](const auto& e) { return e.id == id; })) continue;
            handleCreateAnswer(lock, id, answer, clean.count(id) > 0, uncertain, key, stop);
        }
    }
    createsDone(lock, ids, passing);
}

void UploadEngine::handleCreateAnswer(Lock& lock, const std::string& id, const FolderAnswer& answer, bool clean,
                                      bool uncertain, const std::optional<SymmetricKey>& key, std::stop_token stop) {
    createRefused_.erase(id);
    if (answer.file) return createLanded(lock, id, *answer.file);
    const std::exception_ptr error = answer.error ? answer.error : std::make_exception_ptr(EngineError(EngineError::Kind::busy));
    if (stopped_ || isCancellation(error)) return;
    if (isTransient(error) || isBusy(error)) {
        if (clean && !uncertain && neverSent(error)) createRefused_.insert(id);
        return createFailed(lock, id, error);
    }
    const std::optional<DriveError> drive = driveError(error);
    const bool conflict = drive && drive->kind() == DriveError::Kind::http && drive->status() == 409;
    if (drive_.pathAddressed() && conflict && drive->reason() && drive->reason()->starts_with("path/conflict/file") &&
        renameConflicted(lock, id, key))
        return;
    const std::string reason =
        drive && drive->kind() == DriveError::Kind::notFound ? "folder deleted elsewhere" : "refused by the cloud";
    bool verify = false;
    if (!drive_.pathAddressed()) {
        std::optional<int64_t> attempts;
        try {
            attempts = store_.pool().read([&](db::ReadTx& tx) { return store_.createAttempts(tx, id); });
        } catch (...) {
        }
        verify = conflict || attempts.value_or(0) > 1;
    }
    if (!verify) return refuseCreate(lock, id, reason);
    try {
        DriveFile found;
        {
            Unlocked u(lock);
            found = drive_.get(id, stop);
        }
        createLanded(lock, id, found);
    } catch (...) {
        const std::optional<DriveError> lookup = driveError(std::current_exception());
        if (lookup && lookup->kind() == DriveError::Kind::notFound) return refuseCreate(lock, id, "refused by the cloud");
        createFailed(lock, id, std::current_exception());
    }
}

void UploadEngine::createLanded(Lock&, const std::string& id, const DriveFile& file) {
    try {
        store_.landCreate(id, item(file));
        if (file.madeEmpty.value_or(false) && pull_) {
            std::optional<Account> account = store_.account();
            if (account && account->changesPageToken) store_.markListed(id);
        }
    } catch (...) {
    }
    createFailure_.erase(id);
    liveParents_[id] = clock_.uptime();
    notify();
}

void UploadEngine::createFailed(Lock& lock, const std::string& id, std::exception_ptr error) {
    if (stopped_) return;
    createFailure_[id] = error;
    int64_t a = 0;
    try {
        a = store_.pool().read([&](db::ReadTx& tx) { return store_.createAttempts(tx, id); }).value_or(0);
    } catch (...) {
    }
    a = std::clamp<int64_t>(a, 0, 62);
    const std::optional<DriveError> drive = driveError(error);
    int64_t delay;
    if (isOffline(error)) {
        delay = std::min<int64_t>(int64_t(1) << std::min<int64_t>(a + 1, 9), 300);
    } else if (drive && drive->kind() == DriveError::Kind::signedOut) {
        delay = 600;
    } else {
        bool locked = false;
        try {
            std::rethrow_exception(error);
        } catch (const EngineError& e) {
            locked = e.kind() == EngineError::Kind::locked;
        } catch (...) {
        }
        delay = locked ? 600 : int64_t(1) << std::min<int64_t>(a, 6);
    }
    try {
        const SystemTime at = clock_.now() + std::chrono::seconds(delay);
        store_.pool().write([&](db::WriteTx& tx) { store_.setCreateRetry(tx, id, at); });
    } catch (...) {
    }
    const Duration due = clock_.uptime() + std::chrono::seconds(delay);
    addChoreLocked(lock, [this, due](std::stop_token stop) {
        if (!tasks_.sleepUntil(due, stop)) return;
        kickCreates();
    });
}

void UploadEngine::refuseCreate(Lock& lock, const std::string& id, const std::string& reason) {
    try {
        store_.dropRefusedCreate(id, reason);
    } catch (...) {
    }
    createFailure_.erase(id);
    kickLocked(lock, false);
    notify();
    if (notifier_) notifier_(Notices::kPulled);
}

bool UploadEngine::renameConflicted(Lock&, const std::string& id, const std::optional<SymmetricKey>& key) {
    std::optional<Item> row;
    try {
        row = store_.item(id);
    } catch (...) {
        return false;
    }
    if (!row || !row->parentId) return false;
    static const std::regex kNumbered(" \\(\\d+\\)$");
    const std::string base = std::regex_replace(row->name, kNumbered, "");
    for (int n = 1; n <= 99; ++n) {
        const std::string candidate = base + " (" + std::to_string(n) + ")";
        try {
            if (!store_.children(*row->parentId, candidate, names_).empty()) continue;
        } catch (...) {
            continue;
        }
        std::optional<std::string> enc;
        if (row->isEncrypted) {
            if (!key) return false;
            try {
                enc = TDNames::encName(candidate, *key);
            } catch (...) {
                return false;
            }
        }
        try {
            if (!store_.renamePendingCreate(id, candidate, enc, *row->parentId)) return false;
        } catch (...) {
            return false;
        }
        if (notifier_) notifier_(Notices::kPulled);
        return true;
    }
    return false;
}

void UploadEngine::createsDone(Lock& lock, const std::vector<std::string>& ids, bool passing) {
    for (const std::string& id : ids) {
        creating_.erase(id);
        createSent_.erase(id);
    }
    if (passing) createPassing_ = false;
    kickLocked(lock, false);
    mayHaveMeta_ = true;
    kickMetaLocked(lock);
    kickCreates(lock);
}

}  // namespace tarvel
