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
    // One watcher for all reads, not a thread per read: every read of the drive, cached
    // or not, passes here.
    if (!readWatcher_) {
        readWatcher_ = tasks_.start([this](std::stop_token stop) {
            while (clock().sleepFor(std::chrono::seconds(5), stop)) {
                Lock task(mutex_);
                if (!waits_.reading()) {
                    readWatcher_ = false;
                    return;
                }
                waits_.publish(clock().now(), true);
            }
            Lock task(mutex_);
            readWatcher_ = false;
        });
    }
    return token;
}

void DriveVolume::endReadWait(int token) {
    Lock l(mutex_);
    waits_.end(token);
    if (!waits_.shown().empty()) waits_.publish(clock().now(), false);
}

}  // namespace tarvel
