// Settling every scratch copy, and read waits.
#include "DriveVolume/DriveVolume.h"

#include "DriveVolume/ShownNames.h"

namespace tarvel {

void DriveVolume::settleFinishedUploads() {
    Lock l(mutex_);
    std::set<std::string> all;
    for (const auto& [k, s] : scratch_) all.insert(k);
    if (!all.empty()) settle(l, all);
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
