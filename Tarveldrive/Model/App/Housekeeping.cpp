// The README and trash purge jobs: when, for which clouds, and how success is
// kept.
#include "Tarveldrive/Model/App/AppModel.h"

namespace tarvel::app {

namespace {

// Whether `work` ran without throwing: these jobs only note success, never the error.
template <class F>
bool succeeds(F&& work) {
    try {
        work();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

Task<void> AppModel::readmeJob() {
    if (offline.get()) co_return;
    for (const auto& c : connectedClouds()) {
        if (c->signedOut.get() || !c->hasBootstrap()) continue;
        std::optional<Account> row;
        try {
            row = c->store()->account();
        } catch (...) {
            continue;
        }
        if (!row) continue;
        const std::string key = "readmeWritten." + row->rootId;
        if (parts_.defaults.boolean(key)) continue;
        auto tried = readmeTried_.find(key);
        if (tried != readmeTried_.end() && now() - tried->second <= std::chrono::seconds(3600)) continue;
        readmeTried_[key] = now();
        std::shared_ptr<CloudAccount> account = c->account();
        auto work = [account, folder = c->name.get(), stop = parts_.background->stopping()] {
            return succeeds([&] { account->writeReadmeIfMissing(folder, stop); });
        };
        bool written = co_await parts_.background->run(work);
        if (written) parts_.defaults.set(key, true);
    }
}

Task<void> AppModel::trashPurgeJob() {
    std::optional<WallTime> last = parts_.defaults.date("lastTrashPurge");
    if (last && wallNow() - *last <= std::chrono::seconds(86'400)) co_return;
    if (offline.get()) co_return;
    std::vector<std::shared_ptr<CloudAccount>> sftp;
    std::vector<std::shared_ptr<Cloud>> others;
    for (const auto& c : connectedClouds()) {
        if (c->signedOut.get()) continue;
        if (c->id().provider == CloudProvider::sftp)
            sftp.push_back(c->hasBootstrap() ? c->account() : nullptr);
        else
            others.push_back(c);
    }
    if (!sftpPurge_ && !sftp.empty()) {
        sftpPurge_ = true;
        // A slow server must not hold up the loop: this runs beside it.
        tarvel::app::start(sftpPurge(std::move(sftp)));
    }
    bool allDone = true;
    for (const auto& c : others) {
        if (!c->hasBootstrap()) {
            allDone = false;
            continue;
        }
        auto work1 = [account = c->account(), at = wallNow(), stop = parts_.background->stopping()] {
            return succeeds([&] { account->purgeTrash(at, stop); });
        };
        bool purged = co_await parts_.background->run(work1);
        allDone = allDone && purged;
    }
    if (allDone) parts_.defaults.setDate("lastTrashPurge", wallNow());
}

Task<void> AppModel::sftpPurge(std::vector<std::shared_ptr<CloudAccount>> accounts) {
    for (const auto& account : accounts) {
        if (!account) continue;
        // A failure is dropped: trash on a server is purged again at the next hourly job.
        auto work2 = [account, at = wallNow(), stop = parts_.background->stopping()] {
            return succeeds([&] { account->purgeTrash(at, stop); });
        };
        co_await parts_.background->run(work2);
    }
    sftpPurge_ = false;
}

}  // namespace tarvel::app
