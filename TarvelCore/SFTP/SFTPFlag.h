// A lock-guarded Boolean: the drive's "is a Windows server" flag, and the failure
// flag of one pipelined write. Thread-safe.
#pragma once

#include <mutex>

namespace tarvel {

class SFTPFlag {
public:
    bool get() const {
        std::lock_guard lock(mutex_);
        return v_;
    }
    void set(bool v = true) {
        std::lock_guard lock(mutex_);
        v_ = v;
    }

private:
    mutable std::mutex mutex_;
    bool v_ = false;
};

}  // namespace tarvel
