/*
 * Finds what the kernel still holds that the volume has since changed, and sends invalidations for
 * it. Requests record names and versions in a table guarded by one mutex; a scheduled or direct
 * check copies that table, asks the probe about each record, corrects the table and only then
 * calls the sink. A second mutex guards the sink and a third admits one check at a time, so
 * neither the probe nor the sink may start a check itself.
 */
#include "FileSystem/KernelCoherence.h"

#include <vector>

namespace tarvel {

KernelCoherence::KernelCoherence(Probe probe) : probe_(std::move(probe)) {
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

KernelCoherence::~KernelCoherence() {
    // The wait in work() watches the stop token, so this wakes it without a notify; the join then
    // lasts as long as a check in progress.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void KernelCoherence::setSink(std::shared_ptr<KernelCache> sink) {
    std::lock_guard l(sinkMutex_);
    sink_ = std::move(sink);
}

void KernelCoherence::noteName(uint64_t id, uint64_t dir, const std::string& name) {
    std::lock_guard l(mutex_);
    auto& names = told_[id].names;
    names.emplace(dir, name);
    // Many spellings of one name (case, normal forms) must not grow without bound.
    if (names.size() > kNamesPerItem) names.erase(names.begin());
}

void KernelCoherence::noteVersion(uint64_t id, Version version) {
    std::lock_guard l(mutex_);
    told_[id].version = version;
}

void KernelCoherence::forgetItem(uint64_t id) {
    std::lock_guard l(mutex_);
    told_.erase(id);
}

// `matches` runs under the table's lock and must not call back into this object.
void KernelCoherence::forgetIf(const std::function<bool(uint64_t)>& matches) {
    std::lock_guard l(mutex_);
    std::erase_if(told_, [&](const auto& e) { return matches(e.first); });
}

void KernelCoherence::schedule() {
    {
        std::lock_guard l(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

uint64_t KernelCoherence::checksDone() const {
    std::lock_guard l(mutex_);
    return checksDone_;
}

void KernelCoherence::work(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock l(mutex_);
            // With a request still pending at the stop, the wait answers true and one last check
            // runs before the thread ends.
            if (!wake_.wait(l, stop, [this] { return requested_; })) return;
            // Cleared before the check, so three requests arriving during it lead to one further
            // check.
            requested_ = false;
        }
        checkNow();
        std::lock_guard l(mutex_);
        ++checksDone_;
    }
}

KernelCoherence::Outcome KernelCoherence::checkNow() {
    std::lock_guard one(checkMutex_);
    {
        std::lock_guard l(sinkMutex_);
        if (!sink_) return {};
    }
    std::vector<std::pair<uint64_t, Told>> snapshot;
    {
        std::lock_guard l(mutex_);
        snapshot.assign(told_.begin(), told_.end());
    }

    struct StaleName {
        uint64_t id;
        uint64_t dir;
        std::string name;
    };
    std::vector<StaleName> stale;
    std::vector<std::pair<uint64_t, Version>> moved;  // (id, the version now)
    std::vector<Version> was;
    for (const auto& [id, told] : snapshot) {
        for (const auto& [dir, name] : told.names) {
            try {
                if (!probe_.binds(id, dir, name)) stale.push_back({id, dir, name});
            } catch (const std::exception&) {
                // Cannot tell now: asked again by the next check.
            }
        }
        if (!told.version) continue;
        std::optional<Version> now;
        try {
            now = probe_.version(id);
        } catch (const std::exception&) {
        }
        if (now && *now != *told.version) {
            moved.emplace_back(id, *now);
            was.push_back(*told.version);
        }
    }

    // What the kernel will have been told once the invalidations are out. A version
    // reported meanwhile by a request is newer than this check's and stays.
    {
        // Corrected before anything is sent: a name the kernel looks up again after its
        // invalidation is noted anew, and a later erase would lose it.
        std::lock_guard l(mutex_);
        for (const auto& s : stale)
            if (auto it = told_.find(s.id); it != told_.end()) it->second.names.erase({s.dir, s.name});
        // `was` runs parallel to `moved`. If the check read A and probed B while a request noted
        // C, the entry no longer equals A and keeps C.
        for (size_t i = 0; i < moved.size(); ++i)
            if (auto it = told_.find(moved[i].first); it != told_.end() && it->second.version == was[i])
                it->second.version = moved[i].second;
    }

    Outcome out;
    // Held through every send, so a sink that called setSink from here would deadlock.
    std::lock_guard l(sinkMutex_);
    if (!sink_) return out;
    for (const auto& s : stale) {
        sink_->invalidateEntry(s.dir, s.name);
        ++out.entries;
    }
    for (const auto& m : moved) {
        sink_->invalidateContents(m.first);
        ++out.contents;
    }
    return out;
}

}  // namespace tarvel
