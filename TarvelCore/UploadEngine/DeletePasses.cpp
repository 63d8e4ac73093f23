// Delete passes: plan which pending deletes may go and in what order, wait for a
// fresh change-feed pull where the cloud has one, and run the ready deletes in at
// most `deleteCap_` tasks at once. A folder's delete stands for its subtree where the
// trash and a healthy feed allow it, so `rm -r` of a tree is one cloud call.
#include "UploadEngine/UploadEngine.h"

#include "Platform/HttpSession.h"
#include "Store/StoreDate.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tarvel {

namespace {

using namespace std::chrono_literals;

// Bounds the climb through pending ancestors in readyDeletes, so links that form a ring still come
// to an end.
constexpr int kMaxLevels = 64;
constexpr Duration kPullWait = 10s;
constexpr double kPullWindow = 30;

double secondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void UploadEngine::runDeletePasses(std::stop_token stop) {
    Lock lock(mutex_);
    passAgain_ = false;
    try {
        deletePass(lock, stop);
        // A request that arrives while the lock is given up only sets passAgain_. It is cleared
        // before a pass and not after, so such a request is not lost.
        while (passAgain_ && !stopped_ && !stop.stop_requested()) {
            passAgain_ = false;
            deletePass(lock, stop);
        }
    } catch (...) {
    }
    // After a normal end, the last look at passAgain_ and this line share one hold of the lock, so
    // a request finds either a pass that will repeat or none running.
    passing_ = false;
}

void UploadEngine::deletePass(Lock& lock, std::stop_token stop) {
    ++deletePasses_;
    if (stopped_ || pathMoves_ > 0) return;
    std::optional<Account> account;
    try {
        account = store_.account();
    } catch (...) {
        return;
    }
    if (!account || (root_ && account->rootId != *root_)) return;
    const bool paused = settings_.syncPaused();
    // A pause stops ordinary deletes, but urgent ones block a name that a caller is waiting for
    // and still go.
    if (paused && urgent_.empty()) return;

    const Duration now = clock_.uptime();
    const std::optional<double> elapsed =
        lastPlan_ ? std::optional<double>(secondsOf(now - *lastPlan_)) : std::nullopt;
    bool plan = false;
    // Without changes a plan serves for 1 s, a dirty one for 0.25 s unless holds are ignored. At
    // 0.1 s and dirty, a wake is set 0.15 s ahead and the pass goes on with the rows in ready_.
    if (!elapsed || *elapsed >= 1) {
        plan = true;
    } else if (planDirty_) {
        if (*elapsed >= 0.25 || ignoreHolds_) plan = true;
        else wakeDeletes(lock, 0.25 - *elapsed);
    } else if (ready_.empty()) {
        wakeDeletes(lock, 1 - *elapsed);
    }
    if (plan && !planDeletes(lock, *account, paused, stop)) return;
    if (ready_.empty() || calls_ >= deleteCap_) return;

    double threshold;
    if (pull_) {
        const size_t take = std::min(ready_.size(), size_t(deleteCap_ - calls_));
        double newest = 0;
        for (size_t i = 0; i < take; ++i) newest = std::max(newest, ready_[i].at);
        // Only rows that could start now decide how recent the pull must be. With the clock at
        // 1000, a newest row of 990 gives 990 and one of 950 gives 970. The same value becomes the
        // threshold, so a row queued during the pull waits for the next one.
        const double since = std::max(newest, StoreDate::seconds(clock_.now()) - kPullWindow);
        PullOutcome outcome;
        {
            Unlocked u(lock);
            outcome = pull_(StoreDate::fromSeconds(since), kPullWait, stop);
        }
        switch (outcome) {
            case PullOutcome::fresh:
                feedBroken_ = false;
                pullFailures_ = 0;
                break;
            case PullOutcome::pending: wakeDeletes(lock, 2); return;
            case PullOutcome::offline: {
                ++pullFailures_;
                // Lets landDeletes end at its next poll instead of waiting for its deadline.
                for (const std::string& id : urgent_)
                    urgentFailure_[id] =
                        std::make_exception_ptr(TransportError(TransportError::Kind::cannotConnect, "offline"));
                wakeDeletes(lock, std::min(std::pow(2.0, std::min(pullFailures_, 9)), 300.0));
                return;
            }
            case PullOutcome::failed:
                if (!feedBroken_) {
                    feedBroken_ = true;
                    // A broken feed makes folders need a content check, which changes which rows
                    // are ready and their order. Only the change itself needs a new plan here.
                    if (!planDeletes(lock, *account, paused, stop)) return;
                }
                break;
        }
        // The lock was free during the pull, so both conditions may have changed.
        if (stopped_ || pathMoves_ > 0) return;
        threshold = since;
    } else {
        // There is no pull to wait for; the extra second lets through rows stamped slightly ahead
        // of the clock.
        threshold = StoreDate::seconds(clock_.now()) + 1;
    }

    while (calls_ < deleteCap_ && !ready_.empty()) {
        auto it = std::find_if(ready_.begin(), ready_.end(), [&](const DeleteRow& r) { return r.at <= threshold; });
        if (it == ready_.end()) break;
        DeleteRow row = *it;
        ready_.erase(it);
        if (deleting_.count(row.id)) continue;
        launchDeletes(lock, {row});
    }
    double ahead = INFINITY;
    for (const DeleteRow& r : ready_)
        if (r.at > threshold) ahead = std::min(ahead, r.at);
    if (ahead == INFINITY) return;
    if (pull_) {
        // The rows left are newer than the pull just used, so the next pass asks for a more recent
        // one.
        passAgain_ = true;
    } else {
        // Queued "in the future": the wall clock was set back. Look again once a
        // second until it catches up, rather than running pass after pass.
        wakeDeletes(lock, std::min(ahead - threshold, 1.0));
    }
}

// Returns false if the store gave no plan, and ready_ then stays as it was. The store is read
// without the lock, so urgent_, deleting_ and the holds are looked at only once it is held again.
bool UploadEngine::planDeletes(Lock& lock, const Account& account, bool urgentOnly, std::stop_token) {
    ++planCount_;
    std::optional<DeletePlan> plan;
    {
        Unlocked u(lock);
        if (planDelay_) tasks_.sleep(*planDelay_, {});
        try {
            plan = store_.deletePlan();
        } catch (...) {
        }
    }
    if (!plan) return false;
    const double now = StoreDate::seconds(clock_.now());
    std::set<std::string> inPlan;
    for (const DeleteRow& r : plan->rows) inPlan.insert(r.id);
    std::erase_if(urgent_, [&](const std::string& id) { return !inPlan.count(id); });

    std::set<std::string> deleting;
    for (const auto& [id, d] : deleting_) deleting.insert(id);
    ReadyInput in;
    in.plan = &*plan;
    in.deleting = &deleting;
    in.noTrash = !account.trashId;
    in.feedBroken = feedBroken_;
    in.ignoreHolds = ignoreHolds_;
    in.heldOpen = &heldOpen_;
    in.urgent = &urgent_;
    in.now = now;
    in.maxHold = maxHold_;
    in.lastDeleteIn = &lastDeleteIn_;
    ready_ = readyDeletes(in);
    if (urgentOnly) std::erase_if(ready_, [&](const DeleteRow& r) { return !urgent_.count(r.id); });

    lastPlan_ = clock_.uptime();
    planDirty_ = false;
    mayHaveDeletes_ = !plan->rows.empty();
    std::erase_if(lastDeleteIn_, [&](const auto& e) { return e.second <= now - maxHold_; });

    // Finds the earliest moment at which a waiting row may go. With maxHold_ at 10, a row of 100
    // whose folder last saw a delete at 103 is due at min(110, 104) = 104; at 103.5 the wake is
    // set 0.51 s ahead. The extra 0.01 keeps the pass from running just too early.
    std::optional<double> wake;
    auto candidate = [&](double t) { wake = wake ? std::min(*wake, t) : t; };
    for (const DeleteRow& r : plan->rows) {
        if (deleting.count(r.id)) continue;
        if (r.retryAt && *r.retryAt > now) candidate(*r.retryAt);
        if (!ignoreHolds_ && r.parent) {
            if (auto it = lastDeleteIn_.find(*r.parent); it != lastDeleteIn_.end()) {
                const double h = std::min(r.at + maxHold_, it->second + 1);
                if (h > now) candidate(h);
            }
        }
        if (heldOpen_.count(r.id)) candidate(r.at + maxHold_);
    }
    if (wake) wakeDeletes(lock, *wake - now + 0.01);
    return true;
}

// Works on its input alone: plan must be set, while a null set or map counts as empty. It leaves
// out rows that must wait, are in flight or go with a folder above them, then sorts the rest.
std::vector<DeleteRow> UploadEngine::readyDeletes(const ReadyInput& in) {
    static const std::set<std::string> kNone;
    static const std::map<std::string, double> kNoTimes;
    const std::set<std::string>& deleting = in.deleting ? *in.deleting : kNone;
    const std::set<std::string>& heldOpen = in.heldOpen ? *in.heldOpen : kNone;
    const std::set<std::string>& urgent = in.urgent ? *in.urgent : kNone;
    const std::map<std::string, double>& lastDeleteIn = in.lastDeleteIn ? *in.lastDeleteIn : kNoTimes;
    const std::map<std::string, std::string>& nearest = in.plan->nearest;

    std::map<std::string, DeleteRow> byId;
    for (const DeleteRow& r : in.plan->rows) byId[r.id] = r;
    std::set<std::string> parents;
    // nearest leads from a row to the closest pending delete above it, so parents holds the ids
    // with something still pending beneath.
    for (const auto& [id, anc] : nearest) parents.insert(anc);
    auto needsCheck = [&](const DeleteRow& r) { return r.verify || in.noTrash || in.feedBroken; };

    // Open files hold their own delete and those of every pending folder above them.
    std::set<std::string> blocked;
    for (const std::string& id : heldOpen) {
        if (urgent.count(id)) continue;
        auto row = byId.find(id);
        if (row == byId.end() || !(in.now - row->second.at < in.maxHold)) continue;
        blocked.insert(id);
        // Meeting an id already blocked ends the climb, since the ids above it were marked along
        // with it.
        for (auto up = nearest.find(id); up != nearest.end(); up = nearest.find(up->second))
            if (!blocked.insert(up->second).second) break;
    }

    std::vector<DeleteRow> kept;
    for (const DeleteRow& r : in.plan->rows) {
        if (byId.at(r.id) != r) continue;  // an earlier duplicate of the id
        const bool isUrgent = urgent.count(r.id) > 0;
        if (r.retryAt && in.now < *r.retryAt) continue;
        if (deleting.count(r.id)) continue;
        if (!isUrgent && blocked.count(r.id)) continue;
        // Holds a row until 1 s after the latest delete in its folder, so that a delete of the
        // folder itself can arrive and cover it. maxHold, counted from the row's own time, keeps a
        // steady stream of deletes from holding it for good.
        if (!isUrgent && !in.ignoreHolds && r.parent) {
            if (auto it = lastDeleteIn.find(*r.parent);
                it != lastDeleteIn.end() && in.now < std::min(r.at + in.maxHold, it->second + 1))
                continue;
        }
        // A row goes with an ancestor that is being deleted or will go whole. An ancestor that
        // needs a check covers nothing, yet the climb continues, since one further up may.
        bool covered = false;
        int levels = 0;
        for (auto up = nearest.find(r.id); up != nearest.end() && levels < kMaxLevels; ++levels) {
            auto anc = byId.find(up->second);
            if (anc == byId.end()) break;
            if (deleting.count(anc->first) || (anc->second.isFolder && !needsCheck(anc->second))) {
                covered = true;
                break;
            }
            up = nearest.find(anc->first);
        }
        if (covered) continue;
        // A folder that must be checked waits for the deletes below it; sent earlier, it could be
        // found with content.
        if (r.isFolder && needsCheck(r) && parents.count(r.id)) continue;
        kept.push_back(r);
    }
    // Urgent rows come first, then whole folders from newest to oldest, then the rest from oldest
    // to newest. Folders of 30 and 40 with files of 10 and 20 go as 40, 30, 10, 20.
    auto key = [&](const DeleteRow& r) {
        const int a = urgent.count(r.id) ? 0 : 1;
        const bool whole = r.isFolder && !needsCheck(r);
        return std::make_tuple(a, whole ? 0 : 1, whole ? -r.at : r.at);
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const DeleteRow& x, const DeleteRow& y) { return key(x) < key(y); });
    return kept;
}

void UploadEngine::launchDeletes(Lock&, const std::vector<DeleteRow>& rows) {
    if (pathMoves_ > 0 || stopped_ || rows.empty()) return;
    for (const DeleteRow& r : rows)
        if (deleting_.count(r.id)) return;
    const uint64_t token = nextDeleteToken_++;
    std::vector<std::string> ids;
    for (const DeleteRow& r : rows) ids.push_back(r.id);
    // The task first takes the lock that the caller holds, so it cannot reach finishDeletes before
    // deleting_ and calls_ are set below.
    EngineTasks::Handle task = tasks_.spawn([this, rows, ids, token](std::stop_token stop) {
        Lock l(mutex_);
        try {
            deleteRows(l, rows, stop);
        } catch (...) {
        }
        finishDeletes(l, ids, token);
    });
    for (const std::string& id : ids) deleting_[id] = DeleteTask{token, task};
    ++calls_;
}

void UploadEngine::deleteRows(Lock& lock, const std::vector<DeleteRow>& rows, std::stop_token stop) {
    std::optional<Account> account;
    try {
        account = store_.account();
    } catch (...) {
        return;
    }
    if (!account) return;
    const bool noTrash = !account->trashId;
    for (const DeleteRow& row : rows) {
        if (stop.stop_requested()) break;
        std::optional<PendingDelete> pending;
        try {
            pending = store_.pool().read([&](db::ReadTx& tx) { return store_.pendingDelete(tx, row.id); });
        } catch (...) {
            continue;
        }
        if (!pending) continue;
        std::vector<PendingDelete> above;
        try {
            above = store_.pool().read([&](db::ReadTx& tx) { return store_.pendingDeletesAbove(tx, row.id); });
        } catch (...) {
        }
        // The plan is out of date if a folder above is already being deleted or would take this
        // row with it; the row is then left to that delete.
        const bool stale = std::any_of(above.begin(), above.end(), [&](const PendingDelete& a) {
            return deleting_.count(a.driveId) || !needsCheck(a.verify, noTrash);
        });
        bool waitForBelow = false;
        if (!stale && row.isFolder && needsCheck(pending->verify, noTrash)) {
            try {
                waitForBelow = store_.hasPendingDeletes(row.id);
            } catch (...) {
            }
        }
        if (stale || waitForBelow) {
            // Emptying ready_ keeps the next pass, which finishDeletes requests, from starting
            // more rows of the outdated plan.
            ready_.clear();
            planDirty_ = true;
            continue;
        }
        if (auto meta = metaRunning_.find(row.id); meta != metaRunning_.end()) {
            EngineTasks::Handle push = meta->second;
            await(lock, push);
        }
        try {
            // Raised before the cloud call, so a try cut short still counts and the next one reads
            // the cloud first. pending keeps the old count, which deleteInCloud and deleteFailed
            // rely on.
            store_.pool().write([&](db::WriteTx& tx) { store_.bumpDeleteAttempts(tx, row.id); });
        } catch (...) {
            deleteFailed(lock, std::current_exception(), *pending);
            continue;
        }
        try {
            deleteInCloud(lock, *pending, pending->attempts, stop);
        } catch (...) {
            deleteFailed(lock, std::current_exception(), *pending);
        }
    }
}

// Frees the task's slot and asks for another pass, which is how rows beyond the cap get their
// turn. The token check leaves an entry alone if it belongs to a different task.
void UploadEngine::finishDeletes(Lock& lock, const std::vector<std::string>& ids, uint64_t token) {
    for (const std::string& id : ids)
        if (auto it = deleting_.find(id); it != deleting_.end() && it->second.token == token) deleting_.erase(it);
    --calls_;
    planDirty_ = true;
    requestDeletePass(lock);
    if (!gatedSlots_.empty()) kickLocked(lock, false);
}

}  // namespace tarvel
