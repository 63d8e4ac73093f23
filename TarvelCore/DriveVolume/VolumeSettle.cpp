// Retiring scratch copies whose upload has landed, and read waits.
#include "DriveVolume/DriveVolume.h"

#include "DriveVolume/ShownNames.h"

namespace tarvel {

void DriveVolume::settleFinishedUploads() {
    Lock l(mutex_);
    std::set<std::string> all;
    for (const auto& [k, s] : scratch_) all.insert(k);
    if (!all.empty()) settle(l, all);
}

void DriveVolume::settle(Lock& l, const std::set<std::string>& keys) {
    std::vector<std::pair<std::string, Scratch>> candidates;
    std::vector<std::string> uploadIds;
    for (const std::string& k : keys) {
        const Scratch* s = scratch_.find(k);
        if (!s || s->dirty || s->unlinked || !s->upload || cancellingKeys_.count(k) || savingKeys_.count(k)) continue;
        candidates.emplace_back(k, *s);
        uploadIds.push_back(*s->upload);
    }
    if (candidates.empty()) return;
    std::map<std::string, Upload> rows;
    try {
        rows = store().uploads(uploadIds);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& [k, s] : candidates) {
        auto row = rows.find(*s.upload);
        if (row != rows.end() && row->second.state != UploadState::done) continue;
        if (!s.target && row != rows.end() && row->second.resultDriveId) rekey(l, k, *row->second.resultDriveId);
        removeFileQuietly(s.url);
        removeFileQuietly(s.sidecarURL());
        scratch_.set(std::nullopt, k);
    }
}

int DriveVolume::beginReadWait(const std::string& cloudName, const std::string& k) {
    Lock l(mutex_);
    int token = waits_.begin(ShownNames::displayName(cloudName), k);
    std::stop_source watcher;
    watchers_[token] = watcher;
    tasks_.start([this, watcher](std::stop_token stop) {
        std::stop_callback forward(stop, [watcher]() mutable { watcher.request_stop(); });
        while (clock().sleepFor(std::chrono::seconds(5), watcher.get_token())) {
            Lock task(mutex_);
            waits_.publish(clock().now(), true);
        }
    });
    return token;
}

void DriveVolume::endReadWait(int token) {
    Lock l(mutex_);
    if (auto w = watchers_.find(token); w != watchers_.end()) {
        w->second.request_stop();
        watchers_.erase(w);
    }
    waits_.end(token);
    if (!waits_.shown().empty()) waits_.publish(clock().now(), false);
}

}  // namespace tarvel
